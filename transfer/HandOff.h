#pragma once
// The hand-off: passes the note's id to the second database (`skua`) by
// calling its procedures `DOINVOICE` (`PSKUA`) and then `DOINVOICE2`
// (`pskua2`), each with the text input `MID`.
//
// In order: closes `skua`; sets `MID` of `pskua2`, then of `PSKUA`, to the
// header `id` of `invoice`; opens `skua`; runs `DOINVOICE`, then
// `DOINVOICE2`, each in a guard of its own; closes `skua`. No transaction is
// started here; nothing is read back.
//
// Failures, each reported by appending
// " Error To Transfer To SkuaMarsh inv no : " + id to `lines`:
// - `skua` cannot be opened: one line, neither procedure runs;
// - `DOINVOICE` fails: one line, `DOINVOICE2` still runs;
// - `DOINVOICE2` fails: one line;
// so at most two lines per call. `skua` is closed at the end in every case.
// Reading the id or setting `MID` failing is not reported: it is thrown to the
// caller (the connection is closed then too).
//
// The header record of `invoice` must be current.

#include <string>

struct DbComponents;
class StagingTable;
class LineList;

// What the hand-off did.
struct HandOffOutcome {
    // Error lines appended: 0 when both procedures ran, else 1 or 2.
    int errorLines = 0;
    // The message of the first failure; empty when none.
    std::string failure;
    bool done() const { return errorLines == 0; }
};

HandOffOutcome handOff(DbComponents& db, const StagingTable& invoice, LineList& lines);
