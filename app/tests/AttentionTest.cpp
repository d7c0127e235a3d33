// What needs attention in the intake folder: the journal's last outcome of
// each file that is there now.

#include "app/Attention.h"
#include "intake/tests/TestFiles.h"

#include <gtest/gtest.h>

using intaketest::TempFolder;

namespace {

// Every entry shares one date and hour, so entries differ only by minute and second and their
// order is exact.
QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2024, 3, 15), QTime(10, minute, second));
}

// time and last are set to the same moment; the ordering checked below goes by last.
JournalEntry entry(const std::string& path, OutcomeKind kind, const QDateTime& last)
{
    JournalEntry e;
    e.outcome.kind = kind;
    e.outcome.path = path;
    e.time = last;
    e.last = last;
    return e;
}

// Only file names are compared, so the expectations do not depend on the temporary folder's path.
std::vector<std::string> names(const std::vector<JournalEntry>& entries)
{
    std::vector<std::string> out;
    for (const JournalEntry& e : entries)
        out.push_back(e.outcome.fileName());
    return out;
}

} // namespace

// Five files lie in the folder, so waiting is 5. Mended's newest entry is Imported, so it is not
// failing. Gone.xml has no file and new.xml has no entry. That leaves stuck, over.XML and late as
// failing, listed newest first: late at minute 9, over.XML at 5, stuck at 1.
TEST(Attention, FilesThereWhoseLastOutcomeWasNotAnImport)
{
    TempFolder intake;
    const std::string in = intake.path();
    for (const char* name : {"stuck.xml", "mended.xml", "new.xml", "over.XML", "late.xml"})
        intake.write(name, "<a/>");
    const std::vector<JournalEntry> journal = {
        entry(in + "/stuck.xml", OutcomeKind::Malformed, at(1)),
        entry(in + "/mended.xml", OutcomeKind::Refused, at(2)),
        entry(in + "/gone.xml", OutcomeKind::Failed, at(3)),
        entry(in + "/mended.xml", OutcomeKind::Imported, at(4)), // a new file of the same name since
        entry(in + "/over.XML", OutcomeKind::PassedOver, at(5)),
        entry(in + "/late.xml", OutcomeKind::Failed, at(9)),
        entry(in + "/late.xml", OutcomeKind::Refused, at(6)), // older, recorded later (another desktop)
    };

    const IntakeAttention found = intakeAttention(journal, in);
    EXPECT_TRUE(found.listed);
    EXPECT_EQ(found.waiting, 5);
    EXPECT_EQ(found.failing, 3);
    EXPECT_EQ(names(found.needing), (std::vector<std::string>{"late.xml", "over.XML", "stuck.xml"}));
    // Late.xml's Refused at minute 6 was recorded after its Failed at minute 9, yet the newer time
    // wins.
    EXPECT_EQ(found.needing.front().outcome.kind, OutcomeKind::Failed);

    // Without the folder: the journal's failing files that still exist.
    const IntakeAttention unknown = intakeAttention(journal, std::nullopt);
    // Without a folder nothing is listed, so nothing counts as waiting. The needing list still
    // comes from the journal, keeping only paths whose files exist.
    EXPECT_FALSE(unknown.listed);
    EXPECT_EQ(unknown.waiting, 0);
    EXPECT_EQ(names(unknown.needing), (std::vector<std::string>{"late.xml", "over.XML", "stuck.xml"}));

    // A folder that cannot be listed waits nothing.
    const IntakeAttention missing = intakeAttention(journal, in + "/nowhere");
    EXPECT_EQ(missing.waiting, 0);
    EXPECT_TRUE(missing.needing.empty());
}

// b and c tie at minute 5, and c, recorded later, comes first. After a.xml gains a Refused entry
// at minute 7, latestPerPath keeps one newest entry per path: a.xml leads and its Imported entry
// from minute 1 is dropped.
TEST(Attention, NewestFirstByLastSeenAndLaterRecordedFirstOnATie)
{
    std::vector<JournalEntry> journal = {
        entry("/in/a.xml", OutcomeKind::Imported, at(1)),
        entry("/in/b.xml", OutcomeKind::Refused, at(5)),
        entry("/in/c.xml", OutcomeKind::Refused, at(5)),
        entry("/in/d.xml", OutcomeKind::Refused, at(3)),
    };
    EXPECT_EQ(names(newestFirst(journal)), (std::vector<std::string>{"c.xml", "b.xml", "d.xml", "a.xml"}));
    journal.push_back(entry("/in/a.xml", OutcomeKind::Refused, at(7)));
    EXPECT_EQ(names(latestPerPath(journal)), (std::vector<std::string>{"a.xml", "c.xml", "b.xml", "d.xml"}));
    EXPECT_EQ(latestPerPath(journal).front().outcome.kind, OutcomeKind::Refused);
}
