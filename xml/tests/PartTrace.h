#pragma once
// A compact, readable rendering of what a parser hands out, for table tests.
//
//   S:name[attrs]  start tag        M:name[attrs]  empty-element tag
//   E:name         end tag          T:"text"       text
//   CD:"text"      CDATA            C:markup       comment (its byte range)
//   P:target:"content"[attrs]       ?xml           XML declaration
//   D:root         DOCTYPE
//
// Attributes render as name=value, with {ValueKind/AttrType} added when
// either is not the plain default. Bytes outside 0x20-0x7E render as \xHH.

#include <string>

class TXmlParser;
class TAttrList;

std::string escapeBytes(const std::string& bytes);
std::string traceAttributes(const TAttrList& attributes);
// The current part of `parser`.
std::string tracePart(const TXmlParser& parser);
// Rewinds and walks the whole document: parts joined by " | ".
std::string traceParts(TXmlParser& parser);
