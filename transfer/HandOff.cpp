/*
 * Runs the owed procedure calls for one id on the second database and reports each failure as an
 * error line. makeCalls does the work for every caller; the two handOff overloads run both calls,
 * each committing on its own. makeCalls closes `skua` unless it joins an open transaction, binds
 * `MID` on both prepared calls, opens `skua`, then runs the owed calls in order and clears the bit
 * of each call that succeeds.
 */
#include "transfer/HandOff.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/FaultPoint.h"
#include "core/LineList.h"
#include "import/StagingTable.h"

namespace {
const char* const kSkuaMarshError = " Error To Transfer To SkuaMarsh inv no : ";
} // namespace

std::string handoff::errorLine(const std::string& id)
{
    return kSkuaMarshError + id;
}

CallsMade makeCalls(DbComponents& db, const std::string& id, int owed, LineList& lines, CallsIn where)
{
    CallsMade made;
    // Bits outside kBothCalls are dropped: owed 7 gives remaining 3 until calls succeed.
    made.remaining = owed & handoff::kBothCalls;
    // Joining skips both the close and the open, so the caller's transaction survives. That
    // happens only when OpenTransaction is asked for and `skua` already has a transaction.
    const bool joined = where == CallsIn::OpenTransaction && db.skua.inTransaction();
    const bool inTransaction = where != CallsIn::OwnCommits;
    // Also when something else left the connection open.
    if (!joined) {
        db.skua.close();
        guarded([&] { db.skuaIdle.open(); });
    }
    const auto report = [&](const std::exception& failure, const char* step) {
        lines.append(handoff::errorLine(id));
        // Every failure adds a line and is counted, but only the first one's message is kept.
        if (made.errorLines++ == 0)
            made.failure = std::string(step) + ": " + failure.what();
    };
    try {
        db.pskua2.bindText("MID", id);
        db.PSKUA.bindText("MID", id);
    } catch (const std::exception& failure) {
        // The statements of a second database gone away: as a failed open.
        report(failure, "setting MID");
        db.skua.close();
        return made;
    }
    try {
        if (!joined) {
            db.skua.open();
            if (inTransaction)
                db.skua.startTransaction(Connection::Role::TwoPhase);
        }
        made.opened = true;
    } catch (const std::exception& failure) {
        report(failure, "opening the second database");
        db.skua.close();
        return made;
    }

    struct Call {
        int bit;
        StoredProc& proc;
        const char* name;
    };
    for (const Call& call : {Call{handoff::kDoInvoice, db.PSKUA, "DOINVOICE"},
                             Call{handoff::kDoInvoice2, db.pskua2, "DOINVOICE2"}}) {
        if (!(owed & call.bit))
            continue;
        // This fault point is reached only after `DOINVOICE` was tried or skipped.
        if (call.bit == handoff::kDoInvoice2)
            faultPoint("between-calls");
        try {
            call.proc.execute();
            made.remaining &= ~call.bit;
        } catch (const std::exception& failure) {
            report(failure, call.name);
        }
    }
    // In a transaction, `skua` stays open so that the caller can commit or roll it back.
    if (!inTransaction)
        db.skua.close();
    return made;
}

HandOffOutcome handOff(DbComponents& db, const std::string& id, LineList& lines)
{
    const CallsMade made = makeCalls(db, id, handoff::kBothCalls, lines, CallsIn::OwnCommits);
    // When `skua` never opened, both calls are reported as not run.
    return HandOffOutcome{made.errorLines, made.failure, made.opened ? made.remaining : handoff::kBothCalls};
}

HandOffOutcome handOff(DbComponents& db, const StagingTable& invoice, LineList& lines)
{
    // `skua` is closed before the id is read, so a throw from asText still leaves it closed.
    db.skua.close();
    return handOff(db, invoice.asText("id"), lines);
}
