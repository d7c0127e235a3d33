#pragma once
// Document intake: loads a delivery note into the hidden XML view, empties
// the line list, and has the scanner `eee` walk the file while its handlers
// append every start-tag name and every content to the line list.
//
// Delivery notes come from outside: the scanner reads an external entity or
// DTD subset only from a regular file inside the folder of the document being
// captured (see externalSourceInside); anything else reads as an empty
// document.

#include <memory>
#include <optional>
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
    // scanner `Filename` := path, `ScanDocument`. A file that the scanner
    // cannot read gives an empty list without error.
    void captureDocument(const std::string& path);

    TEasyXmlScanner& eee() { return *m_eee; }

    // The scanner's handlers.
    void eeeStartTag(TEasyXmlScanner& sender, const std::string& tagName, TAttrList& attributes);
    void eeeContent(TEasyXmlScanner& sender, const std::string& content);
    void eeeEndTag(TEasyXmlScanner& sender, const std::string& tagName);

private:
    LineList& m_lines;
    std::unique_ptr<TEasyXmlScanner> m_eee;
    std::string m_document; // the document being captured
};

// Where the scanner may read the external entity or DTD subset `systemId`
// named by the document at `documentPath`: the resolved path (symbolic links
// followed) when `systemId` is relative (slash or backslash separators) and leads
// to a regular file inside the document's folder or below it; nullopt when it
// is absolute (starts with a slash, a backslash or a drive letter), leaves the folder
// (through "..", or a symbolic link that leads out), or names no regular file.
std::optional<std::string> externalSourceInside(const std::string& documentPath, const std::string& systemId);
