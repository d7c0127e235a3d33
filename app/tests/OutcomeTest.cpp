// What kind of outcome a Save that ran to its end is, and the line that
// watch prints for it.

#include "app/Outcome.h"

#include <gtest/gtest.h>

namespace {

SaveOutcome save(bool stored, bool archived, bool handedOff)
{
    SaveOutcome s;
    s.invoiceId = "SIz47112";
    s.stored = stored;
    s.archived = archived;
    s.handedOff = handedOff;
    if (!stored)
        s.transferFailure = "violation of PRIMARY KEY";
    if (stored && !archived)
        s.archiveProblem = "the archive folder does not exist";
    if (!handedOff)
        s.handOffFailure = "DOINVOICE: no such procedure";
    s.kind = kindOfStoredNote(s);
    return s;
}

SaveOutcome ofKind(SaveKind kind, const char* failure = "")
{
    SaveOutcome s;
    s.invoiceId = "SIz47112";
    s.kind = kind;
    s.transferFailure = failure;
    return s;
}

TEST(Outcome, TheKindOfASave)
{
    struct Case {
        const char* what;
        SaveOutcome save;
        OutcomeKind kind;
        const char* message;
    };
    SaveOutcome afterCommit = save(true, false, true);
    afterCommit.archiveProblem.clear();
    afterCommit.transferFailure = "Field 'MYDROPBOX' not found";
    SaveOutcome dropped = save(true, true, true);
    dropped.droppedLines = 2;
    dropped.kind = kindOfStoredNote(dropped);
    SaveOutcome storedBefore = ofKind(SaveKind::AlreadyStored);
    storedBefore.storedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    const Case cases[] = {
        {"lines refused", dropped, OutcomeKind::LinesDropped,
         "2 lines were refused by the database for their values and not stored"},
        {"busy elsewhere", ofKind(SaveKind::Busy), OutcomeKind::PassedOver, "being imported by another desktop"},
        {"stored before", storedBefore, OutcomeKind::PassedOver, "stored before on 2026-03-04 05:06:07; not imported again"},
        {"changed", ofKind(SaveKind::ChangedSinceCapture), OutcomeKind::PassedOver,
         "changed since it was read; read again at the next pass"},
        {"all done", save(true, true, true), OutcomeKind::Imported, ""},
        {"stored, the file stayed", save(true, false, true), OutcomeKind::NotArchived, "the archive folder does not exist"},
        {"stored, stayed, not handed off", save(true, false, false), OutcomeKind::NotArchived,
         "the archive folder does not exist; hand-off failed: DOINVOICE: no such procedure"},
        {"a failure after the commit", afterCommit, OutcomeKind::NotArchived, "Field 'MYDROPBOX' not found"},
        {"archived, not handed off", save(true, true, false), OutcomeKind::HandOffOwed, "DOINVOICE: no such procedure"},
        {"not stored", save(false, false, true), OutcomeKind::Failed, "not stored: violation of PRIMARY KEY"},
        {"not stored, not handed off", save(false, false, false), OutcomeKind::Failed,
         "not stored: violation of PRIMARY KEY"},
    };
    for (const Case& c : cases) {
        const FileOutcome outcome = outcomeOfSave(c.save, "/in/a.xml");
        EXPECT_EQ(kindName(outcome.kind), std::string(kindName(c.kind))) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        EXPECT_EQ(outcome.invoiceId, "SIz47112") << c.what;
        EXPECT_EQ(outcome.path, "/in/a.xml") << c.what;
    }
}

TEST(Outcome, KindNamesRoundTrip)
{
    for (OutcomeKind kind : {OutcomeKind::Imported, OutcomeKind::LinesDropped, OutcomeKind::NotArchived, OutcomeKind::HandOffOwed,
                             OutcomeKind::Refused, OutcomeKind::Malformed, OutcomeKind::PassedOver, OutcomeKind::Failed}) {
        EXPECT_EQ(kindFromName(kindName(kind)), kind) << kindName(kind);
        EXPECT_EQ(isFailure(kind), kind != OutcomeKind::Imported) << kindName(kind);
    }
    EXPECT_FALSE(kindFromName("Imported").has_value());
    EXPECT_FALSE(kindFromName("").has_value());
}

} // namespace
