#pragma once
// `invoiceBeforePost`: the before-post hook of the staging table `invoice`.
// Classifies and numbers the header record in place, immediately before it is
// stored:
// - `ftype` 1, 2 or 22 and `id` = prefix ("SIz", "RSz" or "TRz") + `note` +
//   `DeliveryNoteKey`, from `SITENAME` (trimmed), `TOSITENAME` and `note`
//   (untrimmed) and `WithdrawalCode`;
// - `site` and `tsite`: the `ID` of the first `allstock` row whose `TEL`
//   equals the trimmed `SITENAME` / `TOSITENAME` (through `Query2`), "" when
//   none; `site` becomes "05" for type 2 with `note` "6";
// - with `note` "4" and a `DeliveryLineId`, `id` = "SIV" + "4" + that id.
//
// Expects the record in insert or edit state. Each of the two lookups is
// guarded: a failure in it is dropped and its field keeps its value. Nothing
// else raises on ordinary input. `Query2` stays open with the last lookup's
// result. Running it again on the same record sets the same values.
//
// The caller installs it:
//   tables.invoice.setBeforePost([&](StagingTable& t) { invoiceBeforePost(t, db, values); });

struct DbComponents;
class StagingTable;
struct ProgramValues;

void invoiceBeforePost(StagingTable& invoice, DbComponents& db, const ProgramValues& values);
