/*
 * Renders parser parts as short strings for table tests: traceParts rewinds and walks every part,
 * tracePart formats the current one by its kind, traceAttributes appends the attribute list, and
 * escapeBytes makes each byte printable.
 */
#include "xml/tests/PartTrace.h"

#include "xml/XmlParser.h"

#include <cstdio>

std::string escapeBytes(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII, including every byte of a multibyte UTF-8 character,
        // become one \xHH each.
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

std::string traceAttributes(const TAttrList& attributes)
{
    // Empty lists give "" rather than "[]", so tags without attributes render as bare names.
    if (attributes.isEmpty())
        return "";
    std::string out = "[";
    for (const auto& attr : attributes) {
        // More than the '[' means an entry precedes, so commas go only between entries.
        if (out.size() > 1)
            out += ",";
        out += escapeBytes(attr->Name) + "=" + escapeBytes(attr->Value);
        if (attr->ValueKind != TValueKind::Normal || attr->AttrType != TAttrType::Unknown)
            out += std::string("{") + displayName(attr->ValueKind) + "/" + displayName(attr->AttrType) + "}";
    }
    return out + "]";
}

std::string tracePart(const TXmlParser& p)
{
    switch (p.PartKind()) {
    case TPartKind::StartTag:
        return "S:" + escapeBytes(p.PartName()) + traceAttributes(p.PartAttributes());
    case TPartKind::EmptyTag:
        return "M:" + escapeBytes(p.PartName()) + traceAttributes(p.PartAttributes());
    case TPartKind::EndTag:
        return "E:" + escapeBytes(p.PartName()) + traceAttributes(p.PartAttributes());
    case TPartKind::Text:
        return "T:\"" + escapeBytes(p.PartText()) + "\"";
    case TPartKind::Cdata:
        return "CD:\"" + escapeBytes(p.PartText()) + "\"";
    case TPartKind::Comment:
        // PartEnd is inclusive, hence + 1.
        return "C:" + escapeBytes(std::string(p.PartBegin(), p.PartEnd() + 1));
    case TPartKind::PI:
        return "P:" + escapeBytes(p.PartName()) + ":\"" + escapeBytes(p.PartText()) + "\""
               + traceAttributes(p.PartAttributes());
    case TPartKind::XmlDeclaration:
        return "?xml";
    case TPartKind::Doctype:
        // DoctypeName is used because readDoctype clears PartName.
        return "D:" + escapeBytes(p.DoctypeName());
    case TPartKind::None:
        break;
    }
    return "?";
}

std::string traceParts(TXmlParser& parser)
{
    std::string out;
    parser.Rewind();
    while (parser.NextPart()) {
        if (!out.empty())
            out += " | ";
        out += tracePart(parser);
    }
    return out;
}
