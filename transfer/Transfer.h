#pragma once
// The transfer: writes the interpreted delivery note held in the staging
// tables into the local stock database (`server`) and archives its file.
//
// In order:
// 1. binds `insinv` from the header record of `invoice` (`iFdate` in a guard
//    of its own, today's date when reading `fidate` fails; `mynet` never
//    bound, so `subtotal`, `net` and `netlc` receive NULL);
// 2. binds the header id to `delinv` and to the delete of stored `items` rows
//    with that `mid`;
// 3. starts a transaction on `server` and, inside it, deletes the stored
//    header with the same id and its stored lines, so that a note imported
//    again replaces the earlier one and a failed transfer keeps it;
// 4. inside the transfer guard: inserts the header; binds `insitems` for each
//    record of `items`, in table order, and inserts it (in a guard of its own)
//    only when its `qty` as a currency amount is above 0; recomputes the
//    header's `NET` (in a guard of its own, the id bound as a parameter);
//    commits; moves `values.CurrentFilePath` into the archive folder `MYDROPBOX`
//    of `Query1` under its own file name, or under "<stem> (2).xml", ... when
//    that name is taken, never replacing a file there (moveIntoArchive). The
//    result of the move is not examined.
//
// Failures:
// - binding, the deletes or starting the transaction: nothing of this note is
//   stored, a started transaction is rolled back (the earlier note with the
//   same id stays), no line is appended, and the failure is rethrown to the
//   caller, so Save ends there without the hand-off;
// - anything caught by the transfer guard (header insert, binding a line,
//   commit, building the archive path): rolled back when a transaction is
//   still active, then " Error To Transfer To Halcyon inv no : " + id is
//   appended to `lines`; the call returns normally and the hand-off follows;
// - one line insert or the net update failing: dropped silently, the rest is
//   committed (`NET` stays NULL when the net update fails);
// - a failed move (archive folder missing or not configured, no permission):
//   no line; the file stays where it is, and the outcome says why.
//
// The staging tables must be open with the header record current in
// `invoice`; the current record of `items` is moved by the walk.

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

// Steps of other subsystems inside the transfer.
struct TransferHooks {
    // Runs in the note's transaction after the net update, before the
    // commit, with the header id; a failure is a failure of the transfer.
    std::function<void(const std::string& id)> beforeCommit;
};

TransferOutcome transferNote(DbComponents& db, StagingTables& tables, LineList& lines, const ProgramValues& values,
                             const TransferHooks& hooks = {});

// The pieces of the transfer that turn staging values into bound values.
namespace transferformat {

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
