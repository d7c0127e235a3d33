#pragma once
// What an administrator asks of a desktop (`Project1 status`, and the first
// lines of `Project1 watch`): which files wait in the intake folder and
// which of them fail, which hand-offs the second database is still owed,
// which hand-offs are unsettled, when the last outcome was recorded, and
// whether the databases and the journal can be reached. Only reads: nothing
// is imported, settled or written.
//
// Texts are windows-1252 bytes, paths the file system's bytes.

#include "app/Journal.h"

#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

class Form1Core;

// What is wrong with the intake folder of the configuration row, as the
// operator should hear it; "" when the folder is there to be read.
//   no configs row:     "the local database has no configs row: no intake folder to watch"
//   MYLINK empty:       "the configs row names no intake folder (MYLINK is empty)"
//   no such folder:     "the intake folder FOLDER does not exist"
//   not a folder:       "the intake folder FOLDER is not a folder"
//   unreadable:         "the intake folder FOLDER cannot be read: REASON"
std::string intakeFolderProblem(bool configRow, const std::string& folder);

// A file now in the intake folder, with the journal's last word on it.
struct WaitingFile {
    std::string path;
    std::optional<JournalEntry> last; // nullopt: nothing recorded yet
    bool failing() const { return last && isFailure(last->outcome.kind); }
};

// The files matching "*.xml" in folder (as a pass lists them), each with
// the latest journal entry of its path among the journal's last
// JournalFile::kTailBytes. Empty when the folder cannot be listed.
std::vector<WaitingFile> waitingFiles(const Journal& journal, const std::string& folder);

struct OwedHandOff {
    std::string invoiceId;
    std::string path;      // in the archive folder when archived, else in the intake folder
    bool archived = false;
    std::vector<std::string> calls; // "DOINVOICE", "DOINVOICE2"
    std::string lastError; // "" when none recorded
};

// A row of NOTE_HANDOFFS whose note still owes its calls: a hand-off in
// flight in a live desktop, or left in limbo by one that died between the
// two phases of its commit (the next pass of any desktop settles it). The
// record of a hand-off that ended, which the next hand-off forgets, is
// none.
struct UnsettledHandOff {
    bool inLimbo = false; // false: in flight
    long long localTransaction = 0;
    long long secondTransaction = 0;
    long long attachment = 0;
    QDateTime startedAt;
    std::string invoiceId;
    std::string fileName;
};

struct DatabaseState {
    bool reachable = false;
    std::string name;    // the server name or alias asked for
    std::string problem; // why not reachable
};

struct StatusReport {
    DatabaseState local;
    DatabaseState second;
    bool ledger = false;        // the local database has the note ledger
    bool configRow = false;
    std::string intakeFolder;   // MYLINK
    std::string archiveFolder;  // MYDROPBOX
    std::string intakeProblem;  // intakeFolderProblem; "" when fine
    std::vector<WaitingFile> waiting;
    std::vector<OwedHandOff> owed;
    std::vector<UnsettledHandOff> unsettled;
    std::string ledgerProblem;  // reading the ledger failed; "" when read
    QDateTime lastOutcome;      // newest "last" in the journal; invalid when none
    std::string journalPath;
    std::string journalProblem; // the journal cannot be written; "" when it can

    int failingCount() const;
    // Something asks for the administrator: a database out of reach, an
    // intake folder problem, a failing file, an owed or unsettled hand-off,
    // a ledger or journal problem.
    bool needsAttention() const;
};

// Gathers the report over a core whose FormCreate has run (successfully or
// not; `startFailure` is its failure's text, "" when it succeeded). Opens
// the second database once to see that it answers, then closes it. Raises
// nothing.
StatusReport gatherStatus(Form1Core& core, const std::string& startFailure);

// Whether the journal file at path can be written, without writing to it:
// "" when it can (or does not exist yet in a writable folder), else why not.
std::string journalWritable(const std::string& path);
