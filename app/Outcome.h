#pragma once
// What happened to one delivery-note file: the value that Save, a polling
// pass, the journal, the command line and the window all read.
//
// Texts are windows-1252 bytes, paths the file system's bytes.

#include "transfer/NoteSave.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

enum class OutcomeKind {
    Imported,    // stored, archived and handed off
    LinesDropped, // stored, archived and handed off, but lines refused by the database are missing
    NotArchived, // stored, but the file stayed in the intake folder
    HandOffOwed, // stored and archived, the second database not told
    Refused,     // not imported as it stands (no key, UTF-16, ...)
    Malformed,   // the XML view rejected the file
    PassedOver,  // not taken at all (a folder, an upper-case extension, ...)
    Failed,      // a failure ended Save or the transfer
    // A note stored and archived by an earlier pass whose calls to the
    // second database were owed: a later pass made them (the path is the
    // file's place in the archive folder).
    HandedOffLater,
};

// The kind as one word for the command line and the journal: "imported",
// "lines-dropped", "not-archived", "hand-off-owed", "refused", "malformed",
// "passed-over", "failed", "handed-off-later".
const char* kindName(OutcomeKind kind);
// The kind back from its word; nullopt for any other text.
std::optional<OutcomeKind> kindFromName(const std::string& name);
// The kind as the window shows it: "imported", "imported, lines dropped",
// "stored, not archived", "stored, hand-off owed", "refused", "malformed",
// "passed over", "failed", "handed off later".
const char* kindCaption(OutcomeKind kind);
// Every kind but Imported and HandedOffLater asks for the operator's
// attention.
inline bool isFailure(OutcomeKind kind)
{
    return kind != OutcomeKind::Imported && kind != OutcomeKind::HandedOffLater;
}

struct FileOutcome {
    OutcomeKind kind = OutcomeKind::Failed;
    std::string path;              // as read (intake folder + "/" + name); "" for typed lines
    std::int64_t size = -1;        // bytes when taken; -1 unknown
    std::int64_t modifiedMs = 0;   // last modification when taken, ms since 1970 UTC; 0 unknown
    std::string invoiceId;         // "" when the note got none
    std::string message;           // why, for every kind but Imported

    // The file name part of path (after its last "/").
    std::string fileName() const;
    // Same file, same state, same result: a repeat rather than news.
    bool sameAs(const FileOutcome& other) const;
};

// The outcome of a Save of the file at path that ran to its end, by the
// Save's kind: Imported, LinesDropped, NotArchived and HandOffOwed as they
// are; a note not stored is Failed; Busy, AlreadyStored and
// ChangedSinceCapture are PassedOver (nothing was done; the message says
// why). size and modifiedMs stay unknown.
FileOutcome outcomeOfSave(const SaveOutcome& save, const std::string& path);

// The outcome of a failure that ended the capture or the Save of the file
// at path: the one place where failures become kinds. Refused for a note
// refused (NoteRefused); from the capture, malformed when the XML view
// rejected a regular file, passed over for something other than a regular
// file, failed when there is no such file; failed for anything else. The
// message is the failure's text (or why the entry is passed over); size and
// modification time are the file's when it is a regular file.
enum class FailedStep { Capture, Save };
FileOutcome outcomeOfFailure(const std::string& path, const std::exception_ptr& failure, FailedStep step);

// One line for the operator: "KIND PATH[, invoice ID][: MESSAGE]" (line breaks
// of the message become blanks), with the
// kind's word; "(typed lines)" in place of an empty path. Control characters
// of the path, the invoice id and the message are escaped (escapeControls),
// so that the line stays one line whatever a file is called.
std::string outcomeLine(const FileOutcome& outcome);

// The text with every control character (bytes 0-31, 127, and the bytes
// that windows-1252 leaves undefined: 0x81, 0x8D, 0x8F, 0x90, 0x9D) written
// as an escape: "\n", "\r", "\t", or "\xHH" (two upper-case hex digits).
// Every other byte stays as it is.
std::string escapeControls(const std::string& text);

// path made absolute against the current folder (when relative) and cleaned
// of "." and ".." parts and doubled slashes, without asking the file system
// (symbolic links stay as they are). "" stays "".
std::string absolutePath(const std::string& path);
