#include "transfer/NoteLedger.h"

#include "core/AppError.h"
#include "core/Database.h"
#include "core/DbComponents.h"
#include "core/FaultPoint.h"
#include "core/LineList.h"
#include "intake/FolderListing.h"
#include "transfer/HandOff.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <set>

#include <signal.h>

namespace {

const size_t kErrorWidth = 1000;

const char* const kHasTables = "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in "
                               "('NOTE_FILES', 'NOTE_HANDOFFS', 'NOTE_IDS')";
const int kTableCount = 3;
const char* const kLockId = "select STORED_AT, FILE_HASH from NOTE_IDS where INVOICE_ID = :I with lock";
const char* const kInsertId = "insert into NOTE_IDS (INVOICE_ID) values (:I)";
const char* const kStoredAt = "select STORED_AT from NOTE_IDS where INVOICE_ID = :I";
const char* const kIdStored =
    "update or insert into NOTE_IDS (INVOICE_ID, FILE_HASH, STORED_AT) values (:I, :H, current_timestamp) "
    "matching (INVOICE_ID)";
const char* const kLockRow =
    "select STORED, ARCHIVED, OWED, INVOICE_ID from NOTE_FILES where FILE_HASH = :H with lock";
const char* const kInsertClaim =
    "insert into NOTE_FILES (FILE_HASH, FILE_NAME, FILE_SIZE, ATTEMPTS, CHANGED_AT) "
    "values (:H, :N, :S, 1, current_timestamp)";
const char* const kCountAttempt =
    "update NOTE_FILES set ATTEMPTS = ATTEMPTS + 1, FILE_NAME = :N, FILE_SIZE = :S, "
    "CHANGED_AT = current_timestamp where FILE_HASH = :H";
const char* const kStored =
    "update NOTE_FILES set STORED = 1, OWED = 3, INVOICE_ID = :I, LAST_ERROR = null, "
    "CHANGED_AT = current_timestamp where FILE_HASH = :H";
const char* const kArchived =
    "update NOTE_FILES set ARCHIVED = 1, FILE_NAME = :N, CHANGED_AT = current_timestamp where FILE_HASH = :H";
const char* const kFailure =
    "update NOTE_FILES set ATTEMPTS = ATTEMPTS + 1, LAST_ERROR = :E, FILE_NAME = :N, FILE_SIZE = :S, "
    "CHANGED_AT = current_timestamp where FILE_HASH = :H and STORED = 0";
const char* const kInsertFailure =
    "insert into NOTE_FILES (FILE_HASH, FILE_NAME, FILE_SIZE, ATTEMPTS, LAST_ERROR, CHANGED_AT) "
    "values (:H, :N, :S, 1, :E, current_timestamp)";
// OWED > 0 uses the index on OWED (OWED <> 0 would read every row).
const char* const kOwedNotes =
    "select FILE_HASH, INVOICE_ID, FILE_NAME, OWED, ARCHIVED, LAST_ERROR from NOTE_FILES where OWED > 0";
const char* const kSetOwed =
    "update NOTE_FILES set OWED = :O, LAST_ERROR = :E, CHANGED_AT = current_timestamp "
    "where FILE_HASH = :H and OWED = :P";
const char* const kSetOwedArchived =
    "update NOTE_FILES set OWED = :O, LAST_ERROR = :E, ARCHIVED = 1, FILE_NAME = :N, CHANGED_AT = current_timestamp "
    "where FILE_HASH = :H and OWED = :P";
const char* const kIntent = "EXECUTE PROCEDURE NOTE_HANDOFF_BEGIN(:L, :S, :H)";
const char* const kIntentDone = "delete from NOTE_HANDOFFS where LOCAL_TRA = :L";
const char* const kIntents = "select LOCAL_TRA, SECOND_TRA, FILE_HASH, ATTACHMENT_ID from NOTE_HANDOFFS";
// Attachments of the local database that still live, the caller's own among
// them (visible across processes and, for one user, across desktops).
const char* const kLiveAttachments =
    "select MON$ATTACHMENT_ID, MON$SERVER_PID, MON$REMOTE_PROTOCOL, "
    "case when MON$ATTACHMENT_ID = CURRENT_CONNECTION then 1 else 0 end as OWN from MON$ATTACHMENTS";

// An attachment of the embedded engine belongs to a process of this machine,
// which the monitoring tables may still list for a while after it was
// killed: it lives while that process does.
bool processLives(long long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string cut(const std::string& text)
{
    return text.size() > kErrorWidth ? text.substr(0, kErrorWidth) : text;
}

// Binds a 64-bit number as BIGINT.
void bindNumber(Statement& s, const char* name, long long value)
{
    s.bindVariant(name, QVariant(static_cast<qlonglong>(value)));
}

} // namespace

std::string contentHash(const std::string& bytes)
{
    return notefile::contentHash(bytes);
}


struct NoteLedger::Statements {
    explicit Statements(Connection& server)
        : hasTables(server, kHasTables)
        , lockRow(server, kLockRow)
        , insertClaim(server, kInsertClaim)
        , countAttempt(server, kCountAttempt)
        , stored(server, kStored)
        , archived(server, kArchived)
        , failure(server, kFailure)
        , insertFailure(server, kInsertFailure)
        , owedNotes(server, kOwedNotes)
        , setOwed(server, kSetOwed)
        , setOwedArchived(server, kSetOwedArchived)
        , intent(server, kIntent)
        , intentDone(server, kIntentDone)
        , intents(server, kIntents)
        , liveAttachments(server, kLiveAttachments)
        , lockId(server, kLockId)
        , insertId(server, kInsertId)
        , storedAt(server, kStoredAt)
        , idStored(server, kIdStored)
    {
    }
    Statement hasTables, lockRow, insertClaim, countAttempt, stored, archived, failure, insertFailure, owedNotes,
        setOwed, setOwedArchived, intent, intentDone, intents, liveAttachments, lockId, insertId, storedAt, idStored;
};

NoteLedger::NoteLedger(DbComponents& db)
    : m_db(db)
    , m_s(std::make_unique<Statements>(db.server))
{
}

NoteLedger::~NoteLedger() = default;

bool NoteLedger::available()
{
    m_db.server.open();
    if (m_checkedGeneration != m_db.server.generation()) {
        m_s->hasTables.open();
        m_available = m_s->hasTables.asInteger("COUNT") == kTableCount;
        m_s->hasTables.close();
        m_checkedGeneration = m_db.server.generation();
    }
    return m_available;
}

NoteLedger::Claim NoteLedger::claim(const std::string& hash, const std::string& fileName, long long size)
{
    Claim result;
    Statement& lock = m_s->lockRow;
    lock.bindText("H", hash);
    try {
        lock.open();
    } catch (const DbError& e) {
        if (e.isLockConflict() || e.isRecordInLimbo()) {
            result.kind = ClaimKind::Busy;
            return result;
        }
        throw;
    }
    const bool found = !lock.isEmpty();
    if (found && lock.asInteger("STORED") != 0) {
        result.kind = ClaimKind::AlreadyStored;
        result.invoiceId = lock.asText("INVOICE_ID");
        result.archived = lock.asInteger("ARCHIVED") != 0;
        result.owed = lock.asInteger("OWED");
        lock.close();
        return result;
    }
    lock.close();
    Statement& write = found ? m_s->countAttempt : m_s->insertClaim;
    write.bindText("H", hash);
    write.bindText("N", fileName);
    bindNumber(write, "S", size);
    try {
        write.execute();
    } catch (const DbError& e) {
        // Another desktop inserted the same row a moment ago.
        if (e.isLockConflict() || e.isDuplicateKey()) {
            result.kind = ClaimKind::Busy;
            return result;
        }
        throw;
    }
    result.kind = ClaimKind::Taken;
    return result;
}

NoteLedger::IdClaim NoteLedger::claimId(const std::string& invoiceId)
{
    IdClaim result;
    Statement& lock = m_s->lockId;
    lock.bindText("I", invoiceId);
    try {
        lock.open();
    } catch (const DbError& e) {
        if (e.isLockConflict() || e.isRecordInLimbo()) {
            result.busy = true;
            return result;
        }
        throw;
    }
    if (!lock.isEmpty()) {
        result.storedAt = lock.value("STORED_AT").toDateTime();
        result.storedHash = lock.asText("FILE_HASH");
        lock.close();
        return result;
    }
    lock.close();
    m_s->insertId.bindText("I", invoiceId);
    try {
        m_s->insertId.execute();
    } catch (const DbError& e) {
        // Another desktop took the id a moment ago.
        if (e.isLockConflict() || e.isDuplicateKey()) {
            result.busy = true;
            return result;
        }
        throw;
    }
    return result;
}

QDateTime NoteLedger::storedAt(const std::string& invoiceId)
{
    QDateTime at;
    TransactionGuard reading(m_db.server, TransactionGuard::Access::ReadOnly);
    m_s->storedAt.bindText("I", invoiceId);
    m_s->storedAt.open();
    if (!m_s->storedAt.isEmpty())
        at = m_s->storedAt.value("STORED_AT").toDateTime();
    m_s->storedAt.close();
    reading.commit();
    return at;
}

void NoteLedger::recordStored(const std::string& hash, const std::string& invoiceId)
{
    m_s->stored.bindText("H", hash);
    m_s->stored.bindText("I", invoiceId);
    m_s->stored.execute();
    m_s->idStored.bindText("I", invoiceId);
    m_s->idStored.bindText("H", hash);
    m_s->idStored.execute();
}

void NoteLedger::writeArchived(const std::string& hash, const std::string& archivedName)
{
    m_s->archived.bindText("H", hash);
    m_s->archived.bindText("N", archivedName);
    m_s->archived.execute();
}

void NoteLedger::recordArchived(const std::string& hash, const std::string& archivedName)
{
    guarded([&] { writeArchived(hash, archivedName); });
}

void NoteLedger::recordFailure(const std::string& hash, const std::string& fileName, long long size,
                               const std::string& message)
{
    guarded([&] {
        for (Statement* s : {&m_s->failure, &m_s->insertFailure}) {
            s->bindText("H", hash);
            s->bindText("N", fileName);
            bindNumber(*s, "S", size);
            s->bindText("E", cut(message));
        }
        if (m_s->failure.execute() == 0)
            m_s->insertFailure.execute();
    });
}

std::vector<NoteLedger::Owed> NoteLedger::owedNotes()
{
    std::vector<Owed> out;
    m_s->owedNotes.open();
    for (; !m_s->owedNotes.eof(); m_s->owedNotes.next())
        out.push_back({m_s->owedNotes.asText("FILE_HASH"), m_s->owedNotes.asText("INVOICE_ID"),
                       m_s->owedNotes.asText("FILE_NAME"), m_s->owedNotes.asInteger("OWED"),
                       m_s->owedNotes.asInteger("ARCHIVED") != 0, m_s->owedNotes.asText("LAST_ERROR")});
    m_s->owedNotes.close();
    return out;
}

bool NoteLedger::recordOwed(const std::string& hash, int owedBefore, int owed, const std::string& failure,
                            const std::string& archivedName)
{
    Statement& update = archivedName.empty() ? m_s->setOwed : m_s->setOwedArchived;
    update.bindInteger("P", owedBefore);
    update.bindInteger("O", owed);
    if (failure.empty())
        update.bindNull("E");
    else
        update.bindText("E", cut(failure));
    update.bindText("H", hash);
    if (!archivedName.empty())
        update.bindText("N", archivedName);
    return update.execute() == 1;
}

NoteLedger::HandOff NoteLedger::handOffOwed(const std::string& hash, LineList& lines, const std::string& archivedName)
{
    HandOff result;
    // Until the hand-off's own update carries it, the archive name is
    // recorded on its own on the way out.
    bool archivedRecorded = archivedName.empty();
    struct RecordArchived {
        NoteLedger& ledger;
        const std::string& hash;
        const std::string& name;
        bool& done;
        ~RecordArchived()
        {
            if (!done)
                ledger.recordArchived(hash, name);
        }
    } recordArchivedOnExit{*this, hash, archivedName, archivedRecorded};
    int owed = 0;
    std::string id;
    try {
        TransactionGuard local(m_db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        Statement& lock = m_s->lockRow;
        lock.bindText("H", hash);
        try {
            lock.open();
        } catch (const DbError& e) {
            if (e.isLockConflict()) {
                result.kind = HandOffKind::Busy;
                return result;
            }
            if (e.isRecordInLimbo()) {
                // A hand-off of this note died between the two phases.
                local.rollback();
                recoverHandOffs();
                result.kind = HandOffKind::Busy;
                return result;
            }
            throw;
        }
        if (lock.isEmpty() || lock.asInteger("OWED") == 0) {
            lock.close();
            return result;
        }
        owed = lock.asInteger("OWED");
        id = lock.asText("INVOICE_ID");
        lock.close();

        const CallsMade made = makeCalls(m_db, id, owed, lines, CallsIn::NewTransaction);
        result.failure = made.failure;
        if (!made.opened) {
            result.kind = HandOffKind::Failed;
            result.stillOwed = owed;
            guarded([&] {
                recordOwed(hash, owed, owed, result.failure, "");
                local.commit();
            });
            return result;
        }
        const int remaining = made.remaining;
        // Written at once, whatever becomes of this transaction: which two
        // transactions a dead process may leave in limbo. The calls made so
        // far are undone with the second side when it is rolled back.
        const long long localNumber = writeIntent(hash);
        if (!recordOwed(hash, owed, remaining, result.failure, archivedName)) {
            // The row no longer owes what was read under the lock: another
            // desktop's hand-off got there. Nothing of this one may stay.
            m_db.skua.rollback();
            m_db.skua.close();
            local.rollback();
            result = HandOff{};
            result.kind = HandOffKind::Busy;
            return result;
        }
        deleteFinishedIntents();
        try {
            commitTogether(m_db.server, m_db.skua);
        } catch (const std::exception& e) {
            lines.append(handoff::errorLine(id));
            m_db.skua.close();
            result.kind = HandOffKind::Failed;
            result.stillOwed = owed;
            result.failure = e.what();
            return result;
        }
        archivedRecorded = true;
        m_finishedIntents.assign(1, localNumber);
        m_db.skua.close();
        result.stillOwed = remaining;
        result.kind = remaining == 0 ? HandOffKind::Done : HandOffKind::Partial;
        return result;
    } catch (const std::exception& e) {
        m_db.skua.close();
        result.kind = HandOffKind::Failed;
        result.stillOwed = owed;
        result.failure = e.what();
        return result;
    }
}

bool NoteLedger::settleIntent(long long localNumber, long long secondNumber)
{
    using State = TransactionState;
    const State local = transactionState(m_db.server, localNumber);
    const State second = transactionState(m_db.skua, secondNumber);
    // Both sides are prepared in order (local, then second) and committed in
    // the same order; a side may also have been settled since, by a
    // recovery cut short or by an administrator. A side that is settled
    // decides the other. Both in limbo: both were prepared, commit. One in
    // limbo beside one never prepared (active, so dead with its process):
    // roll back.
    if (local == State::Limbo && second == State::Limbo) {
        resolveLimbo(m_db.server, localNumber, true);
        faultPoint("recovery-between-sides");
        resolveLimbo(m_db.skua, secondNumber, true);
    } else if (local == State::Limbo) {
        if (second == State::Unknown)
            return false;
        resolveLimbo(m_db.server, localNumber, second == State::Committed);
    } else if (second == State::Limbo) {
        if (local == State::Unknown)
            return false;
        resolveLimbo(m_db.skua, secondNumber, local == State::Committed);
    } else if (local == State::Committed && second == State::RolledBack) {
        // The calls were undone but recorded as made: nothing can put that
        // right here; the intent stays for the administrator to see.
        return false;
    }
    return true;
}

long long NoteLedger::writeIntent(const std::string& hash)
{
    const long long localNumber = transactionNumber(m_db.server);
    bindNumber(m_s->intent, "L", localNumber);
    bindNumber(m_s->intent, "S", transactionNumber(m_db.skua));
    m_s->intent.bindText("H", hash);
    m_s->intent.execute();
    return localNumber;
}

void NoteLedger::deleteFinishedIntents()
{
    // The intents of earlier hand-offs that finished (both sides committed)
    // go with this commit. The current one's stays until then: a death
    // between the two commits leaves the second side in limbo and
    // recoverHandOffs() needs its number.
    for (const long long done : m_finishedIntents) {
        bindNumber(m_s->intentDone, "L", done);
        m_s->intentDone.execute();
    }
}

NoteLedger::CallsMadeInNote NoteLedger::callInNoteTransaction(const std::string& hash, const std::string& invoiceId,
                                                              LineList& lines, CallsIn where)
{
    CallsMadeInNote result;
    const int owed = handoff::kBothCalls;
    const CallsMade made = makeCalls(m_db, invoiceId, owed, lines, where);
    result.opened = made.opened;
    result.remaining = made.opened ? made.remaining : owed;
    result.failure = made.failure;
    recordOwed(hash, owed, result.remaining, result.failure, "");
    return result;
}

void NoteLedger::callsUndone(const std::string& hash, int recordedOwed, const std::string& failure)
{
    if (!recordOwed(hash, recordedOwed, handoff::kBothCalls, failure, ""))
        throw DbError("The note's record changed before its commit");
}

void NoteLedger::intentAbandoned(long long localNumber)
{
    bindNumber(m_s->intentDone, "L", localNumber);
    m_s->intentDone.execute();
}

long long NoteLedger::beforeCommit(const std::string& hash)
{
    m_archivedInTransaction = 0;
    for (const auto& [fileHash, name] : m_deferredArchived) {
        writeArchived(fileHash, name);
        ++m_archivedInTransaction;
    }
    if (!m_db.skua.inTransaction())
        return 0;
    const long long localNumber = writeIntent(hash);
    deleteFinishedIntents();
    return localNumber;
}

void NoteLedger::committed(long long localNumber)
{
    if (localNumber != 0)
        m_finishedIntents.assign(1, localNumber);
    m_deferredArchived.erase(m_deferredArchived.begin(),
                             m_deferredArchived.begin() + static_cast<std::ptrdiff_t>(m_archivedInTransaction));
    m_archivedInTransaction = 0;
}

void NoteLedger::deferArchived(const std::string& hash, const std::string& archivedName)
{
    m_deferredArchived.emplace_back(hash, archivedName);
}

void NoteLedger::flushDeferred()
{
    if (m_deferredArchived.empty())
        return;
    // In one transaction; when that fails, each on its own.
    bool together = false;
    guarded([&] {
        TransactionGuard recording(m_db.server);
        for (const auto& [hash, name] : m_deferredArchived)
            writeArchived(hash, name);
        recording.commit();
        together = true;
    });
    if (!together) {
        for (const auto& [hash, name] : m_deferredArchived)
            recordArchived(hash, name);
    }
    m_deferredArchived.clear();
    m_archivedInTransaction = 0;
}

std::set<long long> NoteLedger::attachmentsAliveElsewhere()
{
    std::set<long long> alive;
    Statement& a = m_s->liveAttachments;
    a.open();
    for (; !a.eof(); a.next()) {
        const bool embedded = a.isNull("MON$REMOTE_PROTOCOL");
        if (a.asInteger("OWN") == 0 && (!embedded || processLives(a.value("MON$SERVER_PID").toLongLong())))
            alive.insert(a.value("MON$ATTACHMENT_ID").toLongLong());
    }
    a.close();
    return alive;
}

int NoteLedger::recoverHandOffs()
{
    struct Intent {
        long long local, second;
        std::string hash;
        long long attachment;
    };
    std::vector<Intent> intents;
    std::set<long long> othersAlive;
    {
        // The hand-off's own transaction deletes its intent: one in limbo
        // must still be read.
        TransactionGuard reading(m_db.server, TransactionGuard::Access::ReadPastLimbo);
        m_s->intents.open();
        for (; !m_s->intents.eof(); m_s->intents.next())
            intents.push_back({m_s->intents.value("LOCAL_TRA").toLongLong(),
                               m_s->intents.value("SECOND_TRA").toLongLong(), m_s->intents.asText("FILE_HASH"),
                               m_s->intents.value("ATTACHMENT_ID").toLongLong()});
        m_s->intents.close();
        if (!intents.empty())
            othersAlive = attachmentsAliveElsewhere();
        reading.commit();
    }
    if (intents.empty())
        return 0;

    int settled = 0;
    bool secondOpen = false;
    for (const Intent& intent : intents) {
        // A hand-off whose attachment still lives in another process may be
        // between its two phases right now: its prepared side would look
        // like limbo. Only this process's own attachment is known to have
        // none in flight (recovery runs between hand-offs).
        if (othersAlive.count(intent.attachment) > 0)
            continue;
        if (!secondOpen) {
            try {
                m_db.skua.close();
                m_db.skua.open();
                secondOpen = true;
            } catch (const std::exception&) {
                // Settled once the second database is back.
                return settled;
            }
        }
        try {
            if (settleIntent(intent.local, intent.second)) {
                // The intent itself may be held by a later hand-off of the
                // same process that is still in limbo (it deletes the
                // intents of the finished ones): then it goes at a later
                // recovery.
                bindNumber(m_s->intentDone, "L", intent.local);
                m_s->intentDone.execute();
                ++settled;
            }
        } catch (const DbError& e) {
            if (!e.isRecordInLimbo() && !e.isLockConflict())
                throw;
        }
    }
    if (secondOpen)
        m_db.skua.close();
    return settled;
}
