/*
 * Hands each CDATA section to the base scanner's ordinary content path.
 */
#include "xml/XmlScanner.h"

void TEasyXmlScanner::DoCdata(const std::string& content)
{
    TCustomXmlScanner::DoContent(content);
}
