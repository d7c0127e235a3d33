#pragma once
// `ttt`: the hidden XML view. Every document is loaded into it before its
// capture; nothing reads it back, so only its failures matter.
//
// The load never reads the network, external entities or an external DTD.

#include <string>

// Loads the file at path. Raises AppError with
// - "XML file not found" when no regular file exists there (a folder does not count);
// - "XMLDOM server component not found" when no parser can be created;
// - "XMLDOM Parsing error <code> on line <line>" (decimal, the parser's
//   error code and the line of the error) when the document is not well-formed.
void loadXmlView(const std::string& path);
