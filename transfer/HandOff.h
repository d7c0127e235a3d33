#pragma once
// The hand-off: passes the note's id to the second database (`skua`) by
// calling its procedures `DOINVOICE` (`PSKUA`) and then `DOINVOICE2`
// (`pskua2`), each with the text input `MID`.
//
// makeCalls() holds the steps, for every caller (the hand-off of a note
// saved without the note ledger, and the ledger's hand-off of the calls a
// stored note owes): closes `skua`; sets `MID` of `pskua2`, then of `PSKUA`;
// opens `skua`; runs `DOINVOICE`, then `DOINVOICE2`, each in a guard of its
// own, skipping a call that is not owed.
//
// Failures, each reported by appending
// " Error To Transfer To SkuaMarsh inv no : " + id to `lines`:
// - `skua` cannot be opened: one line, neither procedure runs;
// - `DOINVOICE` fails: one line, `DOINVOICE2` still runs;
// - `DOINVOICE2` fails: one line;
// so at most two lines per call.

#include <string>

struct DbComponents;
class StagingTable;
class LineList;

namespace handoff {

// The calls by bit: 1 `DOINVOICE`, 2 `DOINVOICE2`; 3 both.
constexpr int kDoInvoice = 1;
constexpr int kDoInvoice2 = 2;
constexpr int kBothCalls = kDoInvoice | kDoInvoice2;

// " Error To Transfer To SkuaMarsh inv no : " + id.
std::string errorLine(const std::string& id);

} // namespace handoff

// What makeCalls() did.
struct CallsMade {
    bool opened = false;  // `skua` was opened (the calls were tried)
    int remaining = 0;    // the calls of `owed` that failed (bits as above)
    int errorLines = 0;   // error lines appended
    std::string failure;  // the first failure, "DOINVOICE: <message>", ...; "" when none
};

// Where the calls run.
enum class CallsIn {
    OwnCommits,     // no transaction is started here: each call commits on its own, `skua` is closed at the end
    NewTransaction, // a transaction of `skua` that the caller ends (`skua` stays open for it when opened)
    // The transaction of `skua` that earlier calls of the same commit began
    // and the caller ends, without closing and opening `skua` again in
    // between (several notes committed together); as NewTransaction when
    // `skua` has none.
    OpenTransaction,
};

// The hand-off's steps for the calls in `owed`. Raises nothing: setting
// `MID` failing (the second database gone away under its prepared calls) is
// reported as a failed open is (`skua` is then closed, and with it any
// transaction of its).
CallsMade makeCalls(DbComponents& db, const std::string& id, int owed, LineList& lines, CallsIn where);

// What the hand-off without a record did.
struct HandOffOutcome {
    // Error lines appended: 0 when both procedures ran, else 1 or 2.
    int errorLines = 0;
    // The message of the first failure; empty when none.
    std::string failure;
    // The calls that did not run (bits as above): both when the second
    // database could not be opened.
    int remaining = 0;
    bool done() const { return remaining == 0; }
};

// Both calls for `id`, without a record of them (a note saved without the
// note ledger), `skua` closed at the end in every case.
HandOffOutcome handOff(DbComponents& db, const std::string& id, LineList& lines);
// The same for the header `id` of `invoice`, whose header record must be
// current; reading the id failing is thrown to the caller.
HandOffOutcome handOff(DbComponents& db, const StagingTable& invoice, LineList& lines);
