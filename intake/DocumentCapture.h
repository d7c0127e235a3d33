#pragma once
// Document intake: loads a delivery note into the hidden XML view, empties
// the line list, and has the scanner `eee` walk the file while its handlers
// append every start-tag name and every content to the line list.

#include <memory>
#include <string>

class LineList;
class TEasyXmlScanner;
class TAttrList;

class DocumentCapture {
public:
    // The capture appends to `lines`, which must outlive it.
    explicit DocumentCapture(LineList& lines);
    ~DocumentCapture();

    // The capture of the document at path: XML view load (its failure
    // propagates as AppError and nothing else happens), clear the line list,
    // scanner `Filename` := path, `ScanDocument`.
    void captureDocument(const std::string& path);

    TEasyXmlScanner& eee() { return *m_eee; }

    // The scanner's handlers.
    void eeeStartTag(TEasyXmlScanner& sender, const std::string& tagName, TAttrList& attributes);
    void eeeContent(TEasyXmlScanner& sender, const std::string& content);
    void eeeEndTag(TEasyXmlScanner& sender, const std::string& tagName);

private:
    LineList& m_lines;
    std::unique_ptr<TEasyXmlScanner> m_eee;
};
