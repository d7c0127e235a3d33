#include "transfer/NoteSave.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/FaultPoint.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "core/StageTimes.h"
#include "import/StagingTable.h"
#include "intake/DocumentCapture.h"
#include "intake/FolderListing.h"
#include "transfer/ArchiveMove.h"
#include "transfer/HandOff.h"
#include "transfer/NoteLedger.h"
#include "transfer/Transfer.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

const char* const kChangedSinceCapture = "the file changed since it was read";
const char* const kChangedSinceOpen = "the file changed since it was opened; it stays to be imported as it is now";
const char* const kBeingHandedOff = "being handed off by another desktop";
const char* const kSecondGone =
    "the second database went away before the commit: both calls are owed and made by a later pass";
const char* const kSecondInLimbo =
    "the second database's commit did not finish: its calls are settled by the next pass";


// The file still holds the bytes that its capture read.
bool unchangedSinceCapture(const CapturedFile& file)
{
    if (!file.steady)
        return false;
    const std::optional<notefile::Facts> now = notefile::regularFile(file.path);
    return now && now->sameState(file.facts);
}

// A failure of the transfer after its guard began: the transaction is
// rolled back by its guard.
struct TransferFailed {
    std::string message;
};


} // namespace

SaveKind kindOfStoredNote(const SaveOutcome& outcome)
{
    if (!outcome.stored)
        return SaveKind::NotStored;
    if (!outcome.archived)
        return SaveKind::NotArchived;
    if (!outcome.handedOff)
        return SaveKind::HandOffOwed;
    if (outcome.droppedLines > 0)
        return SaveKind::LinesDropped;
    return SaveKind::Imported;
}

NoteSave::NoteSave(Parts parts)
    : m_parts(parts)
{
}

NoteSave::~NoteSave() = default;

bool NoteSave::ledgerInUse()
{
    try {
        return m_parts.ledger.available();
    } catch (const std::exception&) {
        return false;
    }
}

SaveOutcome NoteSave::save(Mode mode, const CapturedFile* file, bool importAgain)
{
    return save(mode, {}, file, importAgain);
}

SaveOutcome NoteSave::save(Mode mode, const std::function<void()>& interpret, const CapturedFile* file,
                           bool importAgain)
{
    const bool withLedger = ledgerInUse();
    // The captured file is this note only while the line list is what its
    // capture made: lines typed or edited since are a note of their own,
    // known by their bytes.
    // The list not changed since the capture needs no hash.
    const bool untouched =
        file && file->lines == &m_parts.lines && file->linesRevision == m_parts.lines.revision();
    const std::string linesHash =
        !untouched && (file || withLedger) ? notefile::linesHash(m_parts.lines.lines()) : std::string();
    if (file && (file->path != m_parts.values.CurrentFilePath || (!untouched && file->linesHash != linesHash)))
        file = nullptr;
    if (!withLedger)
        return saveWithoutLedger(interpret, file);
    return saveWithLedger(mode, interpret, file, file ? file->hash : linesHash, importAgain);
}

SaveOutcome NoteSave::saveWithoutLedger(const std::function<void()>& interpret, const CapturedFile* file)
{
    DbComponents& db = m_parts.db;
    const int before = m_parts.lines.count();
    const QDate today = m_parts.clock.today();
    SaveOutcome outcome;
    std::string id;
    {
        TransactionGuard transaction(db.server);
        if (interpret)
            interpret();
        std::optional<StageTimer> transferring(std::in_place, "transfer");
        id = prepareTransfer(db, m_parts.tables, today);
        outcome.invoiceId = id;
        try {
            outcome.droppedLines = insertNote(db, m_parts.tables, today);
            transaction.commit();
            outcome.stored = true;
            faultPoint("after-commit");
        } catch (const std::exception& failure) {
            transaction.rollback();
            m_parts.lines.append(transferformat::errorLine(id));
            outcome.transferFailure = failure.what();
            outcome.connectionLost = isConnectionLoss(failure);
        }
    }
    if (outcome.stored) {
        archive(file, m_parts.values.CurrentFilePath, outcome);
        StageTimer timer("hand-off");
        const HandOffOutcome done = handOff(db, id, m_parts.lines);
        outcome.handedOff = done.done();
        outcome.handOffFailure = done.failure;
    }
    outcome.kind = kindOfStoredNote(outcome);
    takeErrorLines(outcome, before);
    return outcome;
}

// The part of the transactions that is one note's, and its undo: the whole
// transaction of `server` (and `skua`'s) for a note saved alone; inside a
// group, everything back to the note's savepoints, which the group's
// earlier notes keep.
class NoteSave::NoteUndo {
public:
    // Without `group`: begins the note's own no-wait transaction.
    NoteUndo(DbComponents& db, Group* group);
    ~NoteUndo();
    NoteUndo(const NoteUndo&) = delete;
    NoteUndo& operator=(const NoteUndo&) = delete;

    // Just before the calls: marks `skua`'s transaction when the group has
    // one already.
    void beforeCalls();
    // Just after them: the group's transaction of `skua` is still the one
    // that its earlier calls ran in (else the group is broken).
    void afterCalls();
    // Undoes the note on both sides. Never raises; a group whose undo fails
    // is broken (its commit is refused).
    void undo();
    // The note stays (in the group, or committed alone).
    void keep() { m_done = true; }
    TransactionGuard* own() { return m_own ? &*m_own : nullptr; }

private:
    DbComponents& m_db;
    Group* m_group;
    std::optional<TransactionGuard> m_own;
    bool m_callsReached = false;
    bool m_secondMarked = false;
    bool m_done = false;
};

struct NoteSave::Group {
    int maxNotes = kGroupSize;
    std::optional<TransactionGuard> transaction;
    std::chrono::steady_clock::time_point begun; // when `transaction` began
    std::vector<Pending> notes;
    std::string firstHash;
    // The transaction of `skua` that the group's calls run in (its
    // transactionSerial; 0 before the first call).
    unsigned long long secondTransaction = 0;
    // The second database went away under the group: its calls went with
    // it; the notes after that call nothing, and all go in with their calls
    // owed.
    bool secondLost = false;
    // Why the group can no longer be committed ("" while it can).
    std::string brokenBy;
    bool brokenByLostConnection = false;
    void breakBy(const std::string& why, bool lostConnection)
    {
        if (!brokenBy.empty())
            return;
        brokenBy = why;
        brokenByLostConnection = lostConnection;
    }
};

namespace {
const char* const kNoteSavepoint = "NOTE";
} // namespace

NoteSave::NoteUndo::NoteUndo(DbComponents& db, Group* group)
    : m_db(db)
    , m_group(group)
{
    if (!m_group) {
        m_own.emplace(db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        return;
    }
    if (!m_group->transaction) {
        m_group->transaction.emplace(db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        m_group->begun = std::chrono::steady_clock::now();
    }
    db.server.setSavepoint(kNoteSavepoint);
}

NoteSave::NoteUndo::~NoteUndo()
{
    if (!m_done)
        undo();
}

void NoteSave::NoteUndo::beforeCalls()
{
    m_callsReached = true;
    if (m_group && m_db.skua.inTransaction()) {
        try {
            m_db.skua.setSavepoint(kNoteSavepoint);
            m_secondMarked = true;
        } catch (const std::exception&) {
            // The group's transaction of `skua` is of no more use (the
            // second database went away): the calls made in it go with it,
            // and every note of the group goes in owing its calls.
            m_db.skua.close();
            m_group->secondLost = true;
            m_group->secondTransaction = 0;
        }
    }
}

void NoteSave::NoteUndo::afterCalls()
{
    if (!m_group || m_group->secondLost)
        return;
    const unsigned long long now = m_db.skua.inTransaction() ? m_db.skua.transactionSerial() : 0;
    if (m_group->secondTransaction == 0) {
        m_group->secondTransaction = now;
    } else if (now != m_group->secondTransaction) {
        // The transaction the group's calls ran in is gone (and with it
        // those calls): every note of the group goes in owing its calls.
        m_db.skua.close();
        m_group->secondLost = true;
        m_group->secondTransaction = 0;
    }
}

void NoteSave::NoteUndo::undo()
{
    m_done = true;
    if (!m_group) {
        m_own->rollback();
        m_db.skua.close();
        return;
    }
    try {
        m_db.server.rollbackToSavepoint(kNoteSavepoint);
    } catch (const std::exception& failure) {
        m_group->breakBy(failure.what(), isConnectionLoss(failure));
    }
    try {
        if (m_secondMarked) {
            m_db.skua.rollbackToSavepoint(kNoteSavepoint);
        } else if (m_callsReached && m_db.skua.inTransaction()) {
            // Begun by this note's calls: only this note is in it.
            m_db.skua.close();
            m_group->secondTransaction = 0;
        }
    } catch (const std::exception& failure) {
        m_group->breakBy(failure.what(), false);
    }
}

SaveOutcome NoteSave::saveWithLedger(Mode mode, const std::function<void()>& interpret, const CapturedFile* file,
                                     const std::string& hash, bool importAgain)
{
    DbComponents& db = m_parts.db;
    NoteLedger& ledger = m_parts.ledger;
    const int before = m_parts.lines.count();
    const QDate today = m_parts.clock.today();
    const std::string name = file ? fileNameOf(file->path) : std::string();
    const long long size = file ? file->facts.size : 0;
    Group* const group = mode == Mode::FromIntake && m_group && m_group->brokenBy.empty() ? m_group.get() : nullptr;
    SaveOutcome outcome;

    const auto busy = [&] {
        outcome.kind = SaveKind::Busy;
        outcome.busyElsewhere = true;
        return outcome;
    };
    const auto alreadyStored = [&](const std::string& storedId) {
        outcome.kind = SaveKind::AlreadyStored;
        guarded([&] { outcome.storedAt = ledger.storedAt(storedId.empty() ? outcome.invoiceId : storedId); });
        return outcome;
    };
    if (mode == Mode::FromIntake && m_group && !group) {
        // A group that can no longer be committed takes no more notes.
        outcome.transferFailure = m_group->brokenBy;
        outcome.connectionLost = m_group->brokenByLostConnection;
        return outcome;
    }

    std::optional<NoteLedger::Claim> storedBefore;
    {
        // One transaction from the claim to the commit (in a group: the
        // group's, from this note's savepoint).
        NoteUndo note(db, group);
        if (interpret)
            interpret();
        guarded([&] { outcome.invoiceId = m_parts.tables.invoice.asText("id"); });
        std::optional<StageTimer> claiming(std::in_place, "claim");
        const NoteLedger::Claim taken = ledger.claim(hash, name, size);
        if (taken.kind == NoteLedger::ClaimKind::Busy)
            return busy();
        if (taken.kind == NoteLedger::ClaimKind::AlreadyStored && (mode == Mode::FromIntake || !importAgain)) {
            // Only read: the lock's copy of the row must never be committed
            // over a hand-off that another desktop records meanwhile.
            note.undo();
            if (mode == Mode::ByHand)
                return alreadyStored(taken.invoiceId);
            storedBefore = taken;
        } else {
            const NoteLedger::IdClaim id = ledger.claimId(outcome.invoiceId);
            if (id.busy)
                return busy();
            if (mode == Mode::ByHand && !importAgain && id.storedAt.isValid()) {
                note.undo();
                return alreadyStored(outcome.invoiceId);
            }
            claiming.reset();

            std::optional<StageTimer> transferring(std::in_place, "transfer");
            bool committing = false;
            int failedSide = 0; // of the commit: 2 when the second database's step failed
            try {
                prepareTransfer(db, m_parts.tables, today);
            } catch (const std::exception& e) {
                note.undo();
                ledger.recordFailure(hash, name, size, e.what());
                throw;
            }
            try {
                outcome.droppedLines = insertNote(db, m_parts.tables, today);
                ledger.recordStored(hash, outcome.invoiceId);
                // From the intake, a note is stored only as its file now
                // stands; a file being rewritten is read again next time.
                if (mode == Mode::FromIntake && file && !unchangedSinceCapture(*file))
                    throw TransferFailed{kChangedSinceCapture};
                transferring.reset();
                // The calls ride in the note's own transaction: the note,
                // its calls and their record are committed together in two
                // phases (or the note alone while the second database is
                // away, its calls owed).
                StageTimer handingOff("hand-off");
                note.beforeCalls();
                NoteLedger::CallsMadeInNote calls;
                if (group && group->secondLost) {
                    // Stored owing both calls (recordStored), made later.
                    m_parts.lines.append(handoff::errorLine(outcome.invoiceId));
                    calls.remaining = handoff::kBothCalls;
                    calls.failure = kSecondGone;
                } else {
                    calls = ledger.callInNoteTransaction(hash, outcome.invoiceId, m_parts.lines,
                                                         group ? CallsIn::OpenTransaction : CallsIn::NewTransaction);
                }
                note.afterCalls();
                outcome.handedOff = calls.remaining == 0;
                outcome.handOffFailure = calls.failure;
                if (group) {
                    note.keep();
                    if (group->notes.empty())
                        group->firstHash = hash;
                    outcome.kind = SaveKind::Pending;
                    takeErrorLines(outcome, before);
                    outcome.firstErrorLine = -1;
                    group->notes.push_back({outcome, file ? std::optional<CapturedFile>(*file) : std::nullopt,
                                            m_parts.values.CurrentFilePath, hash, name, size, false,
                                            calls.remaining});
                    faultPoint("inside-group");
                    return outcome;
                }
                committing = true;
                const NotesCommit how = commitNotes(
                    *note.own(), hash,
                    [&] {
                        db.skua.close();
                        ledger.callsUndone(hash, calls.remaining, kSecondGone);
                    },
                    failedSide);
                note.keep();
                db.skua.close();
                outcome.stored = true;
                if (how != NotesCommit::Together) {
                    if (calls.failure.empty())
                        m_parts.lines.append(handoff::errorLine(outcome.invoiceId));
                    outcome.handedOff = false;
                    outcome.handOffFailure = how == NotesCommit::CallsUndone ? kSecondGone : kSecondInLimbo;
                }
                faultPoint("after-commit");
            } catch (const TransferFailed& changed) {
                note.undo();
                outcome.handedOff = false;
                outcome.handOffFailure.clear();
                outcome.kind = SaveKind::ChangedSinceCapture;
                outcome.transferFailure = changed.message;
                return outcome;
            } catch (const std::exception& failure) {
                note.undo();
                m_parts.lines.append(transferformat::errorLine(outcome.invoiceId));
                outcome.handedOff = false;
                outcome.handOffFailure.clear();
                outcome.transferFailure = failure.what();
                // A commit fails for either database: only the local one
                // going away stops a pass.
                outcome.connectionLost = isConnectionLoss(failure) && !(committing && failedSide == 2);
            }
        }
    }

    if (!outcome.stored && !storedBefore) {
        // Nothing stored: nothing is called (the calls would tell the second
        // database of a note the local one does not have).
        ledger.recordFailure(hash, name, size, outcome.transferFailure);
        outcome.kind = SaveKind::NotStored;
        takeErrorLines(outcome, before);
        return outcome;
    }
    if (storedBefore) {
        outcome.storedBefore = true;
        outcome.stored = true;
        outcome.invoiceId = storedBefore->invoiceId;
        if (group) {
            // Archived and handed off once the group's transactions are
            // committed.
            outcome.kind = SaveKind::Pending;
            takeErrorLines(outcome, before);
            outcome.firstErrorLine = -1;
            group->notes.push_back({outcome, file ? std::optional<CapturedFile>(*file) : std::nullopt,
                                    m_parts.values.CurrentFilePath, hash, name, size, true});
            return outcome;
        }
    }
    finishStored(mode, file, m_parts.values.CurrentFilePath, hash, outcome);
    takeErrorLines(outcome, before);
    return outcome;
}

void NoteSave::finishStored(Mode mode, const CapturedFile* file, const std::string& path, const std::string& hash,
                            SaveOutcome& outcome)
{
    NoteLedger& ledger = m_parts.ledger;
    archive(file, path, outcome);
    if (outcome.storedBefore) {
        // The calls this note still owes, made and recorded as one step.
        StageTimer timer("hand-off");
        const NoteLedger::HandOff done =
            ledger.handOffOwed(hash, m_parts.lines, outcome.archived ? fileNameOf(outcome.archivedPath) : "");
        outcome.handedOff = done.kind == NoteLedger::HandOffKind::Done;
        outcome.handOffFailure = done.kind == NoteLedger::HandOffKind::Busy ? kBeingHandedOff : done.failure;
    } else if (outcome.archived) {
        // Recorded with the next note's transaction; by hand, at once.
        ledger.deferArchived(hash, fileNameOf(outcome.archivedPath));
        if (mode == Mode::ByHand)
            ledger.flushDeferred();
    }
    outcome.kind = kindOfStoredNote(outcome);
}

void NoteSave::beginGroup(int maxNotes)
{
    if (!m_group)
        m_group = std::make_unique<Group>();
    m_group->maxNotes = std::max(1, maxNotes);
}

bool NoteSave::groupFull() const
{
    if (!m_group)
        return false;
    const bool old = m_group->transaction
        && std::chrono::steady_clock::now() - m_group->begun >= std::chrono::milliseconds(kGroupMilliseconds);
    return static_cast<int>(m_group->notes.size()) >= m_group->maxNotes || !m_group->brokenBy.empty() || old;
}

std::vector<SaveOutcome> NoteSave::endGroup()
{
    std::vector<SaveOutcome> outcomes;
    if (!m_group)
        return outcomes;
    const std::unique_ptr<Group> group = std::move(m_group);
    DbComponents& db = m_parts.db;
    bool committed = false;
    bool secondInLimbo = false; // committed here, the second side left prepared
    std::string failure = group->brokenBy;
    bool lost = group->brokenByLostConnection;
    bool anyJoined = false;
    for (const Pending& note : group->notes)
        anyJoined = anyJoined || !note.storedBefore;
    const unsigned long long second = db.skua.inTransaction() ? db.skua.transactionSerial() : 0;
    if (!group->secondLost && second != group->secondTransaction)
        group->secondLost = true; // the group's calls went with their transaction
    if (failure.empty() && !group->secondLost && second != 0) {
        // The second database still there? A statement of its transaction
        // tells; gone, the notes go in without it rather than not at all.
        try {
            db.skua.setSavepoint(kNoteSavepoint);
        } catch (const std::exception&) {
            group->secondLost = true;
        }
    }
    if (group->transaction && group->transaction->active() && failure.empty() && anyJoined) {
        StageTimer timer("commit");
        int failedSide = 0; // 2 when the second database's step failed
        // The calls went with the second database: the notes go in alone,
        // their calls owed.
        const auto callsGone = [&] {
            db.skua.close();
            for (Pending& note : group->notes) {
                if (note.storedBefore)
                    continue;
                m_parts.ledger.callsUndone(note.hash, note.owedRecorded, kSecondGone);
                note.callsUndone = true;
            }
        };
        try {
            if (group->secondLost)
                callsGone();
            secondInLimbo = commitNotes(*group->transaction, group->firstHash, callsGone, failedSide)
                == NotesCommit::SecondPrepared;
            committed = true;
        } catch (const std::exception& e) {
            failure = e.what();
            // Only the local database going away stops a pass.
            lost = isConnectionLoss(e) && failedSide != 2;
        }
    } else if (group->transaction && group->transaction->active() && failure.empty()) {
        // Only failures recorded (no note joined): they are kept.
        guarded([&] { group->transaction->commit(); });
    }
    group->transaction.reset();
    db.skua.close();
    if (committed)
        faultPoint("after-commit");

    for (Pending& note : group->notes) {
        SaveOutcome& outcome = note.outcome;
        const int before = m_parts.lines.count();
        if (note.storedBefore || committed) {
            if (!note.storedBefore)
                outcome.stored = true;
            if (note.callsUndone || (secondInLimbo && !note.storedBefore)) {
                if (outcome.handOffFailure.empty())
                    m_parts.lines.append(handoff::errorLine(outcome.invoiceId));
                outcome.handedOff = false;
                outcome.handOffFailure = note.callsUndone ? kSecondGone : kSecondInLimbo;
            }
            finishStored(Mode::FromIntake, note.file ? &*note.file : nullptr, note.path, note.hash, outcome);
        } else {
            m_parts.lines.append(transferformat::errorLine(outcome.invoiceId));
            outcome.stored = false;
            outcome.handedOff = false;
            outcome.handOffFailure.clear();
            outcome.transferFailure = failure.empty() ? "the group's transaction was lost" : failure;
            outcome.connectionLost = lost;
            if (!lost)
                m_parts.ledger.recordFailure(note.hash, note.name, note.size, outcome.transferFailure);
            outcome.kind = SaveKind::NotStored;
        }
        for (int i = before; i < m_parts.lines.count(); ++i)
            outcome.errorLines.push_back(m_parts.lines.entry(i));
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

NoteSave::NotesCommit NoteSave::commitNotes(TransactionGuard& notes, const std::string& firstHash,
                                            const std::function<void()>& callsGone, int& failedSide)
{
    NoteLedger& ledger = m_parts.ledger;
    DbComponents& db = m_parts.db;
    const long long localNumber = ledger.beforeCommit(firstHash);
    if (!db.skua.inTransaction()) {
        notes.commit();
        ledger.committed(localNumber);
        return NotesCommit::Together;
    }
    try {
        commitTogether(db.server, db.skua, &failedSide);
        ledger.committed(localNumber);
        return NotesCommit::Together;
    } catch (const std::exception&) {
        if (failedSide != 2)
            throw;
        if (!notes.active()) {
            // The notes' side is committed, the second's left prepared: the
            // next pass's recovery commits it (its intent stays).
            ledger.committed(0);
            return NotesCommit::SecondPrepared;
        }
    }
    // The second database could not prepare its side: the calls went with
    // it; the notes go in alone, their calls owed, the intent with them.
    callsGone();
    ledger.intentAbandoned(localNumber);
    failedSide = 0;
    notes.commit();
    ledger.committed(0);
    return NotesCommit::CallsUndone;
}

void NoteSave::archive(const CapturedFile* file, const std::string& path, SaveOutcome& outcome)
{
    if (file && !unchangedSinceCapture(*file) && notefile::regularFile(file->path)) {
        outcome.archiveProblem = kChangedSinceOpen;
        return;
    }
    const ArchiveStep step = archiveFile(m_parts.db, path);
    outcome.archived = step.archived;
    outcome.archivedPath = step.archivedPath;
    outcome.archiveProblem = step.problem;
    if (step.moveTried)
        faultPoint("after-move");
}

void NoteSave::takeErrorLines(SaveOutcome& outcome, int before) const
{
    for (int i = before; i < m_parts.lines.count(); ++i)
        outcome.errorLines.push_back(m_parts.lines.entry(i));
    outcome.firstErrorLine = outcome.errorLines.empty() ? -1 : before;
}

void NoteSave::finishRun()
{
    m_parts.ledger.flushDeferred();
}

std::vector<NoteSave::Settled> NoteSave::settleEarlierWork(const std::string& intakeFolder,
                                                           const std::string& archiveFolder)
{
    std::vector<Settled> settled;
    if (!ledgerInUse())
        return settled;
    NoteLedger& ledger = m_parts.ledger;
    if (!intakeFolder.empty() && !archiveFolder.empty())
        cleanUpArchiveMoves(intakeFolder, archiveFolder);
    guarded([&] { ledger.recoverHandOffs(); });
    std::vector<NoteLedger::Owed> owed;
    guarded([&] { owed = ledger.owedNotes(); });
    for (const NoteLedger::Owed& note : owed) {
        const NoteLedger::HandOff done = ledger.handOffOwed(note.hash, m_parts.lines);
        if (done.kind == NoteLedger::HandOffKind::Done)
            settled.push_back({note.invoiceId, note.fileName, note.archived});
    }
    return settled;
}
