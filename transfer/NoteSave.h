#pragma once
// Saving one interpreted note: the one owner of the work after the
// interpretation, for the Save button, the polling pass and the command
// line alike.
//
// With the note ledger (the local database has its tables):
// 1. one no-wait transaction of `server` is begun and held to its end: the
//    claim locks the file's row (known by the hash of the bytes its capture
//    read, or of the typed lines) and the note's invoice id;
// 2. the transfer's steps store the note in that transaction, the ledger
//    records it as stored and owing both calls, and the transaction commits
//    (a file from the intake that changed since its capture is not stored:
//    it is read again by the next pass);
// 3. in the same transaction both calls are made on `skua` and recorded,
//    and the two transactions are committed together in two phases (while
//    the second database is away, the note is committed alone, its calls
//    owed; a failed commit stores nothing and calls nothing);
// 4. the file is moved into the archive folder while it still holds the
//    bytes that were captured (its name there is recorded with the next
//    note's transaction, or at the end of the run).
// Without it: the transfer in a transaction of its own, the move, and the
// two calls without a record.
//
// A note whose transfer fails is rolled back, reported by the transfer's
// error line, and calls nothing. The outcome is a value: its kind decides,
// its texts are for the operator.

#include "core/Clock.h"
#include "intake/DocumentCapture.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct DbComponents;
struct ProgramValues;
class TransactionGuard;
struct StagingTables;
class LineList;
class NoteLedger;

enum class SaveKind {
    Imported,            // stored with every line, archived, both calls made
    LinesDropped,        // as Imported, but the database refused some lines for their values
    NotArchived,         // stored, but the file stayed where it was (archiveProblem says why)
    HandOffOwed,         // stored and archived; a call failed (owed: the ledger makes it later)
    NotStored,           // the transfer failed: rolled back, nothing called, the file stays
    Busy,                // another desktop is storing this file or a note of this id: nothing done
    AlreadyStored,       // by hand: stored before (storedAt); nothing done until confirmed
    ChangedSinceCapture, // from the intake: the file changed since it was read; not stored
    // From the intake while a group is open: the note waits in the group's
    // transactions; endGroup() gives its outcome.
    Pending,
};

// What one Save did.
struct SaveOutcome {
    SaveKind kind = SaveKind::NotStored;
    std::string invoiceId;
    bool stored = false;           // header and lines committed (now, or before for storedBefore)
    bool archived = false;         // the file moved into the archive folder
    bool handedOff = false;        // every call the note owed was made
    int droppedLines = 0;          // lines that the database refused for their values
    std::string transferFailure;   // the failure the transfer reported; "" when none
    std::string archiveProblem;    // why not archived, when stored
    std::string archivedPath;      // where the file went, when archived
    std::string handOffFailure;    // the first hand-off failure; "" when none
    std::vector<std::string> errorLines; // appended to the line list, in order
    int firstErrorLine = -1;       // index of errorLines[0] in the line list; -1 when none
    // The file's bytes were stored before: not imported again, only archived
    // and handed off as far as still owed (only from the intake).
    bool storedBefore = false;
    // AlreadyStored: when the note was last stored (invalid when unknown).
    QDateTime storedAt;
    // Kept for the callers that still ask: kind == Busy.
    bool busyElsewhere = false;
    // NotStored because the connection to the local database was lost (a
    // later try may succeed; a pass stops there).
    bool connectionLost = false;
};

class NoteSave {
public:
    enum class Mode {
        ByHand,     // the Save button: a note stored before is only saved again when confirmed
        FromIntake, // a pass or the import command: a note stored before is only archived and handed off
    };
    struct Parts {
        DbComponents& db;
        StagingTables& tables;
        LineList& lines;
        const ProgramValues& values; // CurrentFilePath
        NoteLedger& ledger;
        const Clock& clock;
    };
    explicit NoteSave(Parts parts);
    ~NoteSave();
    NoteSave(const NoteSave&) = delete;
    NoteSave& operator=(const NoteSave&) = delete;

    // Whether the ledger is in use for the current attachment of `server`
    // (false when it cannot be asked).
    bool ledgerInUse();

    // Saves the interpreted note held in the staging tables. `file` is what
    // the capture of `CurrentFilePath` read (null for typed lines, or when
    // the current file was not captured); it is not used when the line list
    // was edited since the capture (the note is then known by its lines). `importAgain`: the operator
    // confirmed saving a note that is stored already. `server` must have no
    // transaction. Failures before the transfer's guard (binding the
    // header, the deletes, the claim's database failing) propagate, with
    // nothing stored.
    SaveOutcome save(Mode mode, const CapturedFile* file, bool importAgain = false);
    // The same, with the interpretation run first inside the transaction
    // that then claims and stores the note, so that its lookups cost no
    // transaction of their own. A failure of `interpret` (a refused note)
    // rolls back and propagates.
    SaveOutcome save(Mode mode, const std::function<void()>& interpret, const CapturedFile* file,
                     bool importAgain = false);

    // Notes committed together. While a group is open, a save from the
    // intake with the note ledger joins the group's transactions: its work,
    // its calls and its record go in behind a savepoint of its own in one
    // no-wait transaction of `server` (and one of `skua`), and the outcome
    // is Pending. A note that fails inside the group (refused, busy,
    // changed, not stored) is undone back to its savepoint alone and has
    // its outcome at once, as without a group. endGroup() commits the two
    // transactions together, moves the stored notes' files into the archive
    // and gives the outcome of every Pending note in the order they were
    // saved: all stored, archived and handed off as each note alone would
    // be, or, when the commit fails, none stored (each NotStored with the
    // failure, its file left for the next pass). The second database going
    // away under the group (its transaction lost, or its side failing to
    // prepare) takes the group's calls with it: the notes then go in alone,
    // their calls owed (HandOffOwed). A process that dies inside
    // a group leaves all of it undone; one that dies between the two phases
    // leaves both transactions for the recovery, as for one note.
    //
    // `server` must have no transaction of its own while a group is open:
    // the caller saves, and ends the group before doing anything else with
    // the database. Saves by hand never join a group.
    static constexpr int kGroupSize = 10;
    // A group is also ended once its transaction is this old, so that what
    // it holds (row locks, outcomes not yet told) is held briefly even when
    // most files fail.
    static constexpr int kGroupMilliseconds = 1000;
    void beginGroup(int maxNotes = kGroupSize);
    bool groupOpen() const { return static_cast<bool>(m_group); }
    // The group holds as many notes as it may, is as old as it may be, or
    // can no longer be committed (a note's undo failed): end it before the
    // next save.
    bool groupFull() const;
    // Commits the open group (see above) and closes it; raises nothing.
    std::vector<SaveOutcome> endGroup();

    // At the end of a pass or an import command: what a run leaves for the
    // next note's transaction to record (archive names) is recorded now.
    // Never raises.
    void finishRun();

    // A hand-off owed by a note stored earlier that was made now.
    struct Settled {
        std::string invoiceId;
        std::string fileName; // in the archive folder when archived, else as taken
        bool archived = false;
    };
    // What earlier Saves (on any desktop) left unfinished: moves into the
    // archive cut short, hand-offs in limbo, calls still owed. Returns the
    // hand-offs completed now. Raises nothing.
    std::vector<Settled> settleEarlierWork(const std::string& intakeFolder, const std::string& archiveFolder);

private:
    class NoteUndo;
    // A note of the open group, until its outcome is known.
    struct Pending {
        SaveOutcome outcome;
        std::optional<CapturedFile> file;
        std::string path; // CurrentFilePath when it was saved
        std::string hash;
        std::string name;
        long long size = 0;
        bool storedBefore = false; // not in the transactions: archived and handed off after the commit
        int owedRecorded = 0;      // the calls its row owes in the group's transaction
        bool callsUndone = false;  // its calls went with the second database before the commit
    };
    struct Group;
    // `hash`: the captured file's, or the line list's for typed lines.
    SaveOutcome saveWithLedger(Mode mode, const std::function<void()>& interpret, const CapturedFile* file,
                               const std::string& hash, bool importAgain);
    SaveOutcome saveWithoutLedger(const std::function<void()>& interpret, const CapturedFile* file);
    // After the note's commit (or, stored before, its claim): the move into
    // the archive, the calls still owed of a note stored before, the kind.
    void finishStored(Mode mode, const CapturedFile* file, const std::string& path, const std::string& hash,
                      SaveOutcome& outcome);
    // How the notes' transaction went in (commitNotes).
    enum class NotesCommit {
        Together,       // with the second's (or alone, the second having no part)
        CallsUndone,    // alone: the second could not prepare its side; callsGone() made the calls owed
        SecondPrepared, // the notes' side committed, the second's left prepared for the next recovery
    };
    // Commits `notes` (the transaction of `server` holding the notes, their
    // records and, after beforeCommit, the deferred archive names and the
    // intent) with the transaction of `skua` in two phases. Raises DbError
    // when nothing was committed; `failedSide` then tells which side's step
    // failed (2: the second's).
    NotesCommit commitNotes(TransactionGuard& notes, const std::string& firstHash,
                            const std::function<void()>& callsGone, int& failedSide);
    // The move of the file at `path`, when it still holds the captured bytes.
    void archive(const CapturedFile* file, const std::string& path, SaveOutcome& outcome);
    void takeErrorLines(SaveOutcome& outcome, int before) const;

    Parts m_parts;
    std::unique_ptr<Group> m_group;
};

// The kind that a Save outcome's flags make: the one place where they are
// read as a kind.
SaveKind kindOfStoredNote(const SaveOutcome& outcome);
