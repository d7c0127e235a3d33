#pragma once
// Folder polling: one pass over the intake folder named by `MYLINK`,
// capturing and importing every "*.xml" file found there.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ThreadTimer;
struct DbComponents;
class LineList;
struct ProgramValues;
class DocumentCapture;

struct PollingContext {
    ThreadTimer& MYTIMER;
    DbComponents& db;
    LineList& lines;
    ProgramValues& values;
    DocumentCapture& capture;
    // The import of the current document (Save).
    std::function<void()> RzBitBtn4Click;
    // Told one line per imported file and per dropped failure; may be empty.
    std::function<void(const std::string&)> report;
};

// `MYTIMERTimer`: one polling pass. Raises nothing.
//
// In order: `MYTIMER` inactive; close `Session1`; open `Query1` (reads the
// configuration afresh); list the folder `MYLINK` (see folderlisting); for
// each entry in listing order whose attributes lie inside the mask and whose
// name ends in ".xml" exactly: clear the line list when it is the first listed
// entry, open `Query1` when closed, set `CurrentFilePath` to `MYLINK` + "/" +
// name, capture it, then run `RzBitBtn4Click`, dropping whatever it raises;
// finally `MYTIMER` active again and `Session1` closed.
//
// Failures, all dropped (each told to `report`):
// - the start (session, `Query1`) fails: nothing is listed, but the timer is
//   still set active again and the session closed, so polling resumes by
//   itself once the database is back;
// - a document that the XML view rejects: passed over, the pass goes on with
//   the next entry; the file stays for the next pass;
// - the import raises: the pass goes on with the next entry;
// - anything else between listing and the end of the loop ends the loop.
//
// `report` lines (windows-1252): "imported PATH", "imported PATH with error
// lines:LINE;LINE...", "skipped PATH: MESSAGE", "failed PATH: MESSAGE",
// "pass failed: MESSAGE".
void runPollingPass(PollingContext& context);

// The folder listing of a pass, on this platform.
namespace folderlisting {

// The attribute bits of an entry.
inline constexpr unsigned kReadOnly = 1;
inline constexpr unsigned kHidden = 2;
inline constexpr unsigned kDirectory = 16;
inline constexpr unsigned kArchive = 32;
// Anything that is neither a regular file nor a folder (fifo, socket,
// device, symbolic link, an entry that vanished while listed).
inline constexpr unsigned kOtherAttribute = 1024;
// What a pass lets through.
inline constexpr unsigned kAttributeMask = 63;

struct Entry {
    std::string name;
    unsigned attributes;
};

// The pattern "*.XML" matched without regard to case.
bool matchesXmlPattern(const std::string& name);
// The extension, from the last full stop on, is ".xml" exactly.
bool hasXmlExtension(const std::string& name);

// The entries of `folder` (no trailing "/"; "" is the root folder) that match
// the pattern, sorted by name in byte order. A regular file carries archive
// (32), plus read-only (1) when this process may not write it; a folder
// carries directory (16); anything else kOtherAttribute; hidden (2) is added
// when the name starts with a full stop. nullopt when the folder cannot be
// read or nothing matches.
std::optional<std::vector<Entry>> listEntries(const std::string& folder);

} // namespace folderlisting
