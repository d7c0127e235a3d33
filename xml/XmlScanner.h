#pragma once
// TEasyXmlScanner: the event scanner the main window uses. It publishes the
// file, the normalization switch and the handler slots the window needs, and
// reports CDATA sections as content.
//
// Use: set the handlers, setFilename(path) (loads the whole file; an
// unreadable one leaves an empty document and Filename() reads ""), then
// ScanDocument(), which fires the handlers in document order before it
// returns.

#include "xml/XmlParser.h"

class TEasyXmlScanner : public TCustomXmlScanner {
public:
    using TCustomXmlScanner::Filename;
    using TCustomXmlScanner::setFilename;
    using TCustomXmlScanner::Normalize;
    using TCustomXmlScanner::setNormalize;
    using TCustomXmlScanner::OnComment;
    using TCustomXmlScanner::OnPI;
    using TCustomXmlScanner::OnStartTag;
    using TCustomXmlScanner::OnEmptyTag;
    using TCustomXmlScanner::OnEndTag;
    using TCustomXmlScanner::OnContent;
    using TCustomXmlScanner::OnLoadExternal;
    using TCustomXmlScanner::OnTranslateEncoding;

protected:
    // A CDATA section fires OnContent (untrimmed, also when empty);
    // OnCdataSection never fires.
    void DoCdata(const std::string& content) override;
};
