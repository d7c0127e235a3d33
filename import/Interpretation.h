#pragma once
// The first stage of the Save operation `RzBitBtn4Click`: turns the line list
// of the current document into the staging records.
//
// interpretDeliveryNote empties the note-level values `WithdrawalCode`,
// `DeliveryLineId` and `DeliveryNoteKey`, closes and opens `invoice` and
// `items`, opens `Query1` when it is closed, appends the header record and
// walks the lines from index 0 to count() inclusive. A name line is
// recognised by its whole text, byte for byte; its value is the next line,
// or the empty text when that line is itself an element name (a recognised
// name or Code_composant_2 to Code_composant_8: the element had no text of
// its own). It fills the header, inserts one `items` record per
// article code (newest first), looks up job, price and lot through the `job`,
// `stock` and `MYLOT` statements of `db`, and ends by posting `invoice` twice
// (its before-post hook, installed by the caller, runs at each post) and
// posting a pending `items` change.
//
// Failures: the delivery-date conversion, the job lookup, the price reading,
// the lot step and the quantity step are guarded (a failure there is dropped
// and the walk goes on). Any other failure (opening `Query1`, the `stock`
// lookup of an article, the `MYLOT` lookup of an expiry date, a table
// operation, the hook) leaves as the exception raised, ending the import
// there; the staging records and the note-level values keep what was filled
// so far.
//
// A note without any "Id_bon_livraison" line, or whose last one has an empty
// (or blank) value, has no key that tells it apart from other notes: after
// the closing sequence (the staging records stay as filled and classified)
// it is refused with NoteRefused "No Id_bon_livraison in the delivery note",
// so nothing must be transferred.
//
// The delivery date is read as DD/MM/YYYY strictly (an impossible date gives
// today's date); the quantity uses the locale's decimal separator.

#include "core/Clock.h"

struct DbComponents;
class LineList;
struct ProgramValues;
struct StagingTables;

// `clock` gives today's date (the note's `fdate`, and its `fidate` when the
// note has no readable delivery date).
void interpretDeliveryNote(const LineList& lines, DbComponents& db, StagingTables& tables, ProgramValues& values,
                           const Clock& clock = systemClock());
