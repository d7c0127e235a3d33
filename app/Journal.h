#pragma once
// The journal: what happened to every delivery-note file, kept across
// restarts. Polling passes and Saves record one outcome per file; the window,
// `Project1 watch` and `Project1 journal` read it back.
//
// An outcome that repeats the latest one recorded for the same path (same
// kind, size, modification time, invoice id and message: a stuck file met
// again by the next pass) is not a new entry: the entry's count goes up and
// its last-seen time moves on. Only failures repeat: a success (imported,
// handed off later) is always news, since the file has left the intake
// folder.
//
// Used on the user-interface thread only.

#include "app/Outcome.h"

#include <QDateTime>
#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JournalEntry {
    FileOutcome outcome;
    QDateTime time; // first recorded
    QDateTime last; // last recorded (the same as time for a single one)
    int count = 1;  // times recorded
};

struct JournalRecord {
    JournalEntry entry;    // as it stands after the record
    bool repeated = false; // an earlier entry was counted up, nothing new
};

struct JournalFilter {
    bool failedOnly = false; // every kind but imported
    QDateTime since;         // entries last recorded at or after it; invalid: all
    int newest = 0;          // only the newest N entries (in recording order); 0: all
    // Reads only the last N bytes of each file (the lines that start in
    // them); 0: each file whole, unless `newest` is set, which reads the
    // journal's tail (JournalFile::kTailBytes).
    std::int64_t withinBytes = 0;
};

class Journal {
public:
    virtual ~Journal() = default;
    // Records outcome as met at `when`. Never throws: a journal that cannot
    // be written must not stop an import (see JournalFile::writeProblem).
    virtual JournalRecord record(const FileOutcome& outcome, const QDateTime& when) = 0;
    // The entries that pass the filter, oldest first (by first recording).
    // Never throws; an unreadable journal has no entries.
    virtual std::vector<JournalEntry> entries(const JournalFilter& filter) const = 0;
    // Why the last write failed; "" while the journal is written (and
    // before the first write). Windows-1252.
    virtual std::string writeProblem() const { return {}; }
};

// The journal as a file of JSON lines, one object per entry (UTF-8):
//   {"count":         3,"last":"2024-03-15T10:12:23.120+01:00","file":"a.xml",
//    "invoice":"...","kind":"refused","message":"...","modified":"...",
//    "path":"/intake/a.xml","size":1234,"time":"2024-03-15T10:12:03.101+01:00"}
// "count" (right-aligned in ten places) and "last" (fixed width) come first
// so that a repeat rewrites them in place; nothing else is ever changed or
// removed. Keys without a value ("invoice", "message", "modified", "size")
// are left out.
//
// Before a line would take the file past rotateBytes, the file is renamed to
// path + ".1" (replacing the older one) and a new file is started; a repeat
// of an entry of the renamed file starts a line in the new file with the
// same "time" and the count carried on, and entries() shows the two as one.
// Lines that are not an entry (a torn write, a hand edit) are skipped.
//
// Memory and time stay bounded whatever the file's size: the first record
// reads only the last kTailBytes of the current file to find the entries it
// may count up, and the index of entries that may repeat holds failures
// only, at most kIndexLimit of them (the least recently recorded goes
// first; its file's next failure then starts a new entry).
class JournalFile : public Journal {
public:
    static constexpr std::int64_t kRotateBytes = 10 * 1024 * 1024;
    static constexpr std::int64_t kTailBytes = 10 * 1024 * 1024;
    static constexpr size_t kIndexLimit = 32768;

    // tailBytes: how much of the end of the file the first record reads
    // (kTailBytes; smaller in tests).
    explicit JournalFile(std::string path, std::int64_t rotateBytes = kRotateBytes,
                         std::int64_t tailBytes = kTailBytes);

    JournalRecord record(const FileOutcome& outcome, const QDateTime& when) override;
    std::vector<JournalEntry> entries(const JournalFilter& filter) const override;

    const std::string& path() const { return m_path; }
    // Why the last write failed; "" when it succeeded (or none was made).
    std::string writeProblem() const override { return m_writeProblem; }
    // Entries in the index of possible repeats (for tests of its bound).
    size_t indexSize() const { return m_latest.size(); }

private:
    struct Latest {
        JournalEntry entry;
        std::int64_t offset = -1; // of its line in the current file; -1 none
        std::string tail;         // its line after the rewritable part
        std::uint64_t used = 0;   // when last recorded, in records made
    };

    void load();
    void remember(const std::string& path, Latest latest);
    bool rewrite(const Latest& latest);
    std::int64_t append(const JournalEntry& entry, std::string& tail);

    std::string m_path;
    std::int64_t m_rotateBytes;
    std::int64_t m_tailBytes;
    bool m_loaded = false;
    std::map<std::string, Latest> m_latest; // by path; failures only
    std::uint64_t m_records = 0;
    std::string m_writeProblem;
};

// The entry as a JSON object (the keys of the file, count as a number).
QJsonObject journalObject(const JournalEntry& entry);
// An entry from one journal line; nullopt when the line is not one.
std::optional<JournalEntry> parseJournalLine(std::string_view line);
// Calls `line` for each line that starts in the last maxBytes of the file at
// path (every line when maxBytes <= 0 or the file is smaller), in order,
// with the line's offset in the file and its text without the line feed (a
// last line without one included). Reads in pieces: memory stays bounded by
// the longest line. Nothing when the file cannot be read.
void forEachJournalLine(const std::string& path, std::int64_t maxBytes,
                        const std::function<void(std::int64_t offset, std::string_view text)>& line);
// A time as the journal writes it: "yyyy-MM-ddTHH:mm:ss.zzz+hh:mm", always 29
// characters (local time with its offset from UTC).
std::string journalTime(const QDateTime& time);
