#pragma once
// The transfer: writes the interpreted delivery note held in the staging
// tables into the local stock database (`server`) and archives its file.
//
// Its steps run inside a transaction of `server` that their caller holds
// (the owner of Save, NoteSave, or transferNote below) and never end it:
// 1. prepareTransfer: binds `insinv` from the header record of `invoice`
//    (`iFdate` in a guard of its own, today's date when reading `fidate`
//    fails; `mynet` never bound, so `subtotal`, `net` and `netlc` receive
//    NULL), then deletes the stored header with the same id and its stored
//    lines, so that a note imported again replaces the earlier one and a
//    failed transfer keeps it;
// 2. insertNote: inserts the header; binds `insitems` for each record of
//    `items`, in table order, and inserts it only when its `qty` as a
//    currency amount is above 0; recomputes the header's `NET` (in a guard
//    of its own, the id bound as a parameter).
// Then the caller commits and moves the file into the archive folder
// (archiveCurrentFile).
//
// Failures:
// - binding the header, the deletes: nothing of this note is stored, no
//   line is appended, and the failure goes on to the caller, so Save ends
//   there without the hand-off;
// - anything after that (header insert, binding a line, the commit): the
//   caller rolls back and appends " Error To Transfer To Halcyon inv no : "
//   + id (transferformat::errorLine);
// - a line insert that the database refuses for the line's own values (a
//   number out of range, a text it cannot hold): that line is dropped and
//   counted, the rest is stored. Any other failure of a line insert (a lost
//   connection, a full disk, a missing right, a lock) fails the transfer:
//   a note is never stored short without saying so;
// - the net update failing: dropped silently (`NET` stays NULL);
// - a failed move (archive folder missing or not configured, no permission):
//   no line; the file stays where it is, and the outcome says why.
//
// The staging tables must be open with the header record current in
// `invoice`; the current record of `items` is moved by the walk.

#include "core/Clock.h"

#include <QDate>

#include <functional>
#include <string>

struct DbComponents;
struct StagingTables;
class LineList;
struct ProgramValues;

// What the transfer did with the note. A failure that leaves the call (see
// above) has no outcome.
struct TransferOutcome {
    // The header and its lines are committed.
    bool stored = false;
    // Lines that the database refused for their values (not stored).
    int droppedLines = 0;
    // The file now stands in the archive folder.
    bool archived = false;
    // The failure that the transfer guard caught (its message); empty when
    // none. The error line was appended for it.
    std::string failure;
    // The file's path in the archive folder (its own name, or "<stem> (N).xml"
    // when that was taken); empty when not archived.
    std::string archivedPath;
    // Why the file was not archived, when it was stored: "no archive folder
    // is configured", "the file is no longer at PATH", "the archive folder
    // does not exist", "the file could not be moved: REASON", ...
    std::string archiveProblem;
};

// The move of the current document (`values.CurrentFilePath`) into the
// archive folder `MYDROPBOX` of `Query1`, as the transfer makes it after its
// commit; also used to archive a file whose note was stored before.
struct ArchiveStep {
    bool moveTried = false;   // false: no file or no archive folder
    bool archived = false;
    std::string archivedPath; // the file's path in the archive when archived
    std::string problem;      // why not archived: "no archive folder is configured",
                              // "the archive folder does not exist", ...
};
ArchiveStep archiveCurrentFile(DbComponents& db, const ProgramValues& values);
// The same for the file at `path`.
ArchiveStep archiveFile(DbComponents& db, const std::string& path);

// Step 1 inside the caller's transaction of `server` (std::logic_error
// without one): returns the header id. Failures propagate.
std::string prepareTransfer(DbComponents& db, StagingTables& tables, QDate today);
// Step 2 inside the caller's transaction: returns the number of lines that
// the database refused for their values. Failures propagate.
int insertNote(DbComponents& db, StagingTables& tables, QDate today);

// One note's transfer in a transaction of its own (`server` must have none):
// the two steps, the commit, the error line on failure, the move into the
// archive. Failures of step 1 propagate.
TransferOutcome transferNote(DbComponents& db, StagingTables& tables, LineList& lines, const ProgramValues& values,
                             const Clock& clock = systemClock());

// The pieces of the transfer that turn staging values into bound values.
namespace transferformat {

// " Error To Transfer To Halcyon inv no : " + id.
std::string errorLine(const std::string& id);

// A floating quantity as decimal text: general format with up to 15
// significant digits, '.' as the decimal separator; fixed notation when the
// decimal exponent is below 15 and the magnitude at least 0.00001, otherwise
// scientific ("1.5E20", "2E-6"). 0 gives "0".
std::string quantityText(double value);

// The line type as stored: the first "+" and everything after it become
// blanks, then characters of codes 0 to 32 are trimmed from both ends.
std::string lineTypeText(const std::string& sttype);

// The archive path for a document: `archiveFolder` + "/" + the file name part
// of `documentPath` (what follows its last "/"). Empty when the folder or the
// file name part is empty: there is then nowhere to move the file.
std::string archiveTarget(const std::string& archiveFolder, const std::string& documentPath);

} // namespace transferformat
