#pragma once
// Document intake: loads a delivery note into the hidden XML view, empties
// the line list, and has the scanner `eee` walk the file while its handlers
// append every start-tag name and every content to the line list.
//
// Delivery notes come from outside: the scanner reads an external entity or
// DTD subset, at any depth (in text, in attribute values and declared
// defaults, inside another external entity or subset), only from a regular
// file with a single link inside the folder of the document being captured
// (see loadExternalSource); anything else reads as an empty document. Every
// file is opened without blocking and checked once open, so a FIFO, device
// or socket, also one swapped in at the last moment, is never waited on.

#include "intake/FolderListing.h"

#include <memory>
#include <optional>
#include <string>

class LineList;
class TEasyXmlScanner;
class TAttrList;
class TXmlParser;

// The file that a capture read: which bytes, and the file's state when they
// were read. A note is known by this hash, and its file is moved to the
// archive only while it is still in this state.
struct CapturedFile {
    std::string path;
    std::string hash;       // SHA-256 of the bytes the scanner read
    notefile::Facts facts;  // the file's state before the read
    // The file's state was the same before and after the read; false when it
    // changed meanwhile (being written): the capture is then of no one state.
    bool steady = false;
    // notefile::linesHash of the line list the capture produced: a list
    // edited since is no longer this file's note.
    std::string linesHash;
    // That list, and its LineList::revision() just after the capture.
    const LineList* lines = nullptr;
    unsigned long long linesRevision = 0;
};

class DocumentCapture {
public:
    // The capture appends to `lines`, which must outlive it.
    explicit DocumentCapture(LineList& lines);
    ~DocumentCapture();

    // The capture of the document at path: XML view load (its failure
    // propagates as AppError and nothing else happens), clear the line list,
    // scanner `Filename` := path, `ScanDocument`. A file that the scanner
    // cannot read gives an empty list without error.
    //
    // A note whose entity expansion passes one of the scanner's bounds
    // (TXmlParser::ExpansionWorkLimit and the produced-text bound) stops the
    // scan there; the line list is then cleared again and AppError
    // kExpansionStopped is raised.
    void captureDocument(const std::string& path);

    static constexpr const char* kExpansionStopped = "XML entity expansion exceeds its limit";

    // The file of the last capture that got as far as the scan; nullopt
    // before, after a capture that failed earlier, or when the path named
    // no regular file.
    const std::optional<CapturedFile>& captured() const { return m_captured; }

    TEasyXmlScanner& eee() { return *m_eee; }

    // The scanner's handlers.
    void eeeStartTag(TEasyXmlScanner& sender, const std::string& tagName, TAttrList& attributes);
    void eeeContent(TEasyXmlScanner& sender, const std::string& content);
    void eeeEndTag(TEasyXmlScanner& sender, const std::string& tagName);

private:
    LineList& m_lines;
    std::unique_ptr<TEasyXmlScanner> m_eee;
    std::string m_document; // the document being captured
    std::optional<CapturedFile> m_captured;
};

// Where the scanner may read the external entity or DTD subset `systemId`
// named by the document at `documentPath`: the resolved path (symbolic links
// followed) when `systemId` is relative (slash or backslash separators) and leads
// to a regular file with a single link (a hard link could lead anywhere)
// inside the document's folder or below it; nullopt when it is absolute
// (starts with a slash, a backslash or a drive letter), leaves the folder
// (through "..", or a symbolic link that leads out), or names no regular
// file or one with more than one link.
std::optional<std::string> externalSourceInside(const std::string& documentPath, const std::string& systemId);

// The scanner's loader: a parser holding the file that externalSourceInside
// accepts, opened without following a symbolic link at its last step and
// without blocking, and read only when the opened file is a regular file with
// a single link that is still the one at the accepted path (a file swapped
// in since the check is refused). An empty parser (never null) otherwise.
std::unique_ptr<TXmlParser> loadExternalSource(const std::string& documentPath, const std::string& systemId);
