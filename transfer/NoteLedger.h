#pragma once
// The record of every note file taken, kept in the local database (tables
// NOTE_FILES and NOTE_HANDOFFS, see db/local.sql), which every desktop that
// imports into that database shares. It makes each note reach both
// databases exactly once when several desktops poll one folder, when
// processes are killed and when the second database is away for a while:
//
// - a file is known by the SHA-256 of the bytes its capture read;
// - claim(): a desktop takes a file by locking its row in a no-wait
//   transaction of `server`, the one that then stores the note; a second
//   desktop asking for the same row meanwhile is told Busy at once, and the
//   lock dies with the transaction (or the process), so no claim outlives
//   its holder;
// - claimId(): in the same transaction the note's invoice id is locked
//   (NOTE_IDS), so two versions of one note never go in together;
// - recordStored(): in the note's own transaction, the row says "stored"
//   and "both calls owed", so no crash can store a note and forget its
//   hand-off;
// - a later claim of the same bytes finds them stored: the file is only
//   archived (and its owed calls made), never imported again;
// - handOffOwed(): the calls owed are made in a transaction of `skua` that
//   is committed together with the row's update in two phases, so "called"
//   and "recorded as called" are one step; a process that dies between the
//   two phases leaves both in limbo, which recoverHandOffs() settles from
//   what each database says of its transaction.
//
// A database without these tables: available() is false and the callers
// import as before.

#include <QDateTime>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct DbComponents;
enum class CallsIn;
class LineList;
class Statement;

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string contentHash(const std::string& bytes);

class NoteLedger {
public:
    explicit NoteLedger(DbComponents& db);
    ~NoteLedger();
    NoteLedger(const NoteLedger&) = delete;
    NoteLedger& operator=(const NoteLedger&) = delete;

    // Whether the local database has the ledger's tables. Asked of the
    // database once per attachment of `server`; raises DbError when it
    // cannot be asked.
    bool available();

    enum class ClaimKind {
        Taken,         // the row is locked by the caller's transaction; import the note
        Busy,          // another desktop holds it: pass the file over
        AlreadyStored, // stored before: archive it, make the owed calls, no import
    };
    struct Claim {
        ClaimKind kind = ClaimKind::Taken;
        std::string invoiceId; // when stored
        bool archived = false; // when stored
        int owed = 0;          // when stored: calls still owed (1 DOINVOICE, 2 DOINVOICE2)
    };
    // Takes the file with these bytes' hash inside `server`'s active
    // transaction, which must be a no-wait one (TransactionGuard::Locks::
    // NoWait). Busy leaves the transaction usable but the caller should end
    // it. After AlreadyStored the caller must roll the transaction back, not
    // commit it: the lock wrote a copy of the row as it was read, which must
    // not overwrite what another desktop commits meanwhile. Raises DbError
    // for other failures.
    Claim claim(const std::string& hash, const std::string& fileName, long long size);

    struct IdClaim {
        bool busy = false;  // another desktop is storing a note of this id
        QDateTime storedAt; // when a note of this id was last stored; invalid: never
        std::string storedHash;
    };
    // Locks the note's invoice id inside the caller's no-wait transaction
    // (the claim's). Raises DbError for failures other than a held lock.
    IdClaim claimId(const std::string& invoiceId);
    // When a note of this id was last stored (invalid: never), read in its
    // own transaction.
    QDateTime storedAt(const std::string& invoiceId);

    // In the note's transaction, just before its commit: the note is stored
    // as `invoiceId` and owes both calls.
    void recordStored(const std::string& hash, const std::string& invoiceId);
    // After the move (own transaction): the file is in the archive folder.
    // Never raises (the record only helps later passes).
    void recordArchived(const std::string& hash, const std::string& archivedName);
    // After a failure of a claimed file (own transaction): attempts and the
    // message. Never raises.
    void recordFailure(const std::string& hash, const std::string& fileName, long long size,
                       const std::string& message);

    struct Owed {
        std::string hash;
        std::string invoiceId;
        std::string fileName;   // in the archive folder when archived, else as taken
        int owed = 0;
        bool archived = false;
        std::string lastError;  // the last failure of its calls; "" when none
    };
    // Every stored note that still owes calls.
    std::vector<Owed> owedNotes();

    enum class HandOffKind {
        Done,    // every owed call made and recorded (or none was owed)
        Partial, // some call failed: it stays owed
        Failed,  // the second database could not be reached or the commit failed: all stay owed
        Busy,    // another desktop is handing this note off
    };
    struct HandOff {
        HandOffKind kind = HandOffKind::Done;
        int stillOwed = 0;
        std::string failure; // the first failure's message
    };
    // Makes the calls that the note with this hash owes with the hand-off's
    // steps (makeCalls), appending its error line for each failure.
    // `server` must have no transaction. Raises nothing.
    //
    // `archivedName`, when not empty, is recorded as the file's name in the
    // archive in the same transaction (one commit less than recordArchived);
    // when the hand-off does not get that far, it is recorded on its own.
    HandOff handOffOwed(const std::string& hash, LineList& lines, const std::string& archivedName = {});

    // The hand-off inside the note's own transaction (the caller's, active on
    // `server`, in which the row was just recorded as stored): makes both
    // calls with the hand-off's steps (`where`: NewTransaction, or
    // OpenTransaction for the notes after the first of a group committed
    // together) and records in the note's transaction what they did. Then
    // the caller calls beforeCommit(), commits `server`'s transaction
    // together with `skua`'s (commitTogether) or, when `skua` has none,
    // alone, and tells committed(). Without `opened` the second database
    // could not be reached: nothing ran on it and the row still owes both
    // calls. Raises DbError when writing the record fails (the caller undoes
    // the note on both sides).
    struct CallsMadeInNote {
        bool opened = false;
        int remaining = 0;      // calls still owed
        std::string failure;    // the first failure; "" when none
    };
    CallsMadeInNote callInNoteTransaction(const std::string& hash, const std::string& invoiceId, LineList& lines,
                                          CallsIn where);
    // In the note's transaction, after callInNoteTransaction() recorded
    // `recordedOwed` still owed: the calls recorded as made were undone with
    // the transaction of `skua` (the second database went away before the
    // commit), so the row owes both calls again, with `failure`. Raises
    // DbError, also when the row is not as recorded.
    void callsUndone(const std::string& hash, int recordedOwed, const std::string& failure);
    // In the notes' transaction, when the second database could not prepare
    // its side at the commit (its transaction rolled back): the intent
    // written by beforeCommit() goes with this transaction's commit.
    void intentAbandoned(long long localNumber);
    // Just before the commit of the notes' transaction: records in it the
    // archive names deferred so far and, when `skua` has a transaction to
    // commit with it, writes the hand-off's intent (committed at once: which
    // two transactions a process that dies between the two phases leaves in
    // limbo; `hash` is the first note's, for the administrator) and deletes
    // the intents of the finished ones. Returns the local transaction's
    // number, 0 without `skua`. Raises DbError.
    long long beforeCommit(const std::string& hash);
    // The note's transaction (and the second's) committed: its intent goes
    // with the next hand-off's commit, the deferred archive names are in.
    void committed(long long localNumber);
    // Records later, in the next note's transaction, that the file with this
    // hash now stands in the archive under this name (one commit less).
    void deferArchived(const std::string& hash, const std::string& archivedName);
    // Records the deferred archive names now, in a transaction of their own.
    // Never raises.
    void flushDeferred();

    // The attachments of the local database that live in another process
    // (for the embedded engine: while that process lives), by attachment id.
    // Read in `server`'s transaction; raises DbError.
    std::set<long long> attachmentsAliveElsewhere();

    // Settles the hand-offs that a dead process left between the two phases
    // of their commit, and forgets the finished ones. Skips those still in
    // flight in a live process. Each is decided from what the two databases
    // say of its two transactions: a side committed or rolled back (by a
    // recovery cut short, or by an administrator's gfix) decides the other;
    // both in limbo are committed; a side in limbo whose partner was never
    // prepared is rolled back. So a recovery stopped anywhere and run again
    // ends the same way. Returns how many were settled. Raises DbError when
    // the local database cannot be read.
    int recoverHandOffs();

private:
    DbComponents& m_db;
    unsigned m_checkedGeneration = 0;
    // Hand-offs of this process whose two sides are both committed: their
    // intents are deleted by the next hand-off's transaction (or by a later
    // recovery).
    std::vector<long long> m_finishedIntents;
    // Archive names not recorded yet (hash, name), and how many of them the
    // current note's transaction records.
    std::vector<std::pair<std::string, std::string>> m_deferredArchived;
    size_t m_archivedInTransaction = 0;
    bool m_available = false;
    // In the current transaction of `server`: the calls still owed, the
    // first failure (none: NULL) and, when given, the archive name; only
    // while the row still owes `owedBefore`. False when it did not.
    bool recordOwed(const std::string& hash, int owedBefore, int owed, const std::string& failure,
                    const std::string& archivedName);
    // In `server`'s current transaction (or one of its own): the file with
    // this hash stands in the archive under this name. Raises DbError.
    void writeArchived(const std::string& hash, const std::string& archivedName);
    // In `server`'s transaction, with `skua`'s active: the hand-off's intent
    // (committed at once, whatever becomes of these transactions: which two
    // a dead process may leave in limbo); returns the local number.
    long long writeIntent(const std::string& hash);
    // In `server`'s transaction: the intents of finished hand-offs go.
    void deleteFinishedIntents();
    // Settles the two transactions of one hand-off (see recoverHandOffs);
    // false when it cannot be decided now.
    bool settleIntent(long long localNumber, long long secondNumber);

    struct Statements;
    std::unique_ptr<Statements> m_s;
};
