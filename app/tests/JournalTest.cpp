// The journal file: entries, repeats counted in place, restarts, rotation,
// damaged lines, filters; and the command line's reading of --since.

#include "app/Cli.h"
#include "app/Journal.h"
#include "intake/tests/TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using intaketest::TempFolder;
using intaketest::fileExists;
using intaketest::readFile;

namespace {

// Fixed local times on one day, so that entry times can be compared exactly.
QDateTime at(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 3, 15), QTime(hour, minute, second));
}

// The base outcome. Every field of it takes part in deciding whether a record repeats an entry, as
// the change test shows.
FileOutcome refused(const std::string& path = "/in/a.xml")
{
    return FileOutcome{OutcomeKind::Refused, path, 120, 1710493200000, "", "No Id_bon_livraison in the delivery note"};
}

// Counts newlines. Each entry is one JSON line, so this is the number of entries written.
int lineCount(const std::string& path)
{
    const std::string text = readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets its own temporary folder holding journal.jsonl.
class JournalTest : public ::testing::Test {
protected:
    std::string path() const { return m_folder.path() + "/journal.jsonl"; }
    TempFolder m_folder;
};

TEST_F(JournalTest, ARepeatOfTheSameFileInTheSameStateIsCountedOnItsLine)
{
    JournalFile journal(path());
    // The first record starts an entry. The next two are the same outcome and count it up.
    EXPECT_FALSE(journal.record(refused(), at(10)).repeated);
    EXPECT_TRUE(journal.record(refused(), at(10, 0, 10)).repeated);
    const JournalRecord third = journal.record(refused(), at(10, 0, 20));
    EXPECT_TRUE(third.repeated);
    EXPECT_EQ(third.entry.count, 3);

    // Repeats rewrite the entry's own line instead of appending one. time stays the first
    // record's, last moves to the newest, and count reaches 3.
    EXPECT_EQ(lineCount(path()), 1);
    const auto entries = journal.entries({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].count, 3);
    EXPECT_EQ(entries[0].time, at(10));
    EXPECT_EQ(entries[0].last, at(10, 0, 20));
    EXPECT_TRUE(entries[0].outcome.sameAs(refused()));
    // writeProblem() stays empty while every write succeeded.
    EXPECT_TRUE(journal.writeProblem().empty()) << journal.writeProblem();
}

TEST_F(JournalTest, AnyChangeOfTheFileOrOfWhatHappenedIsANewEntry)
{
    struct Case {
        const char* what;
        void (*change)(FileOutcome&);
    };
    // Each case changes one field of the outcome, and each change must start a second entry.
    const Case cases[] = {
        {"another kind", [](FileOutcome& o) { o.kind = OutcomeKind::Malformed; }},
        {"another size", [](FileOutcome& o) { o.size = 121; }},
        {"modified again", [](FileOutcome& o) { o.modifiedMs += 1; }},
        {"another message", [](FileOutcome& o) { o.message = "UTF-16 delivery notes are not supported"; }},
        {"another invoice id", [](FileOutcome& o) { o.invoiceId = "SIz47112"; }},
        {"another file", [](FileOutcome& o) { o.path = "/in/b.xml"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty file and a fresh JournalFile, so nothing recorded by the
        // previous case can be counted up.
        std::remove(path().c_str());
        JournalFile journal(path());
        journal.record(refused(), at(10));
        FileOutcome changed = refused();
        c.change(changed);
        EXPECT_FALSE(journal.record(changed, at(10, 0, 10)).repeated);
        EXPECT_EQ(journal.entries({}).size(), 2u);
    }
}

TEST_F(JournalTest, ARestartGoesOnCountingTheEntriesItFinds)
{
    // Each temporary JournalFile ends after its one record, leaving two lines in the file.
    JournalFile(path()).record(refused(), at(10));
    JournalFile(path()).record(refused("/in/b.xml"), at(10, 0, 5));

    JournalFile restarted(path());
    // The restarted journal finds its entries in the file and counts them up instead of adding
    // lines.
    EXPECT_TRUE(restarted.record(refused(), at(10, 0, 10)).repeated);
    EXPECT_TRUE(restarted.record(refused("/in/b.xml"), at(10, 0, 15)).repeated);

    // Still two lines; both counts were rewritten in place.
    EXPECT_EQ(lineCount(path()), 2);
    const auto entries = JournalFile(path()).entries({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome.path, "/in/a.xml");
    EXPECT_EQ(entries[0].count, 2);
    EXPECT_EQ(entries[1].count, 2);
}

TEST_F(JournalTest, RotationKeepsOnePreviousFileAndCarriesARepeatOn)
{
    // Room for five lines a file: twelve entries fill two files and start a
    // third, with room left for the repeat below.
    JournalFile(path()).record(refused("/in/00.xml"), at(9));
    // One entry is written and measured to get the size of a line, then the file is removed.
    const auto lineSize = static_cast<std::int64_t>(readFile(path()).size());
    std::remove(path().c_str());
    // The limit is five and a half lines. Entries 10-14 fill the first file and 15-19 the second.
    // 20-21 start a third, so the first file is dropped. That leaves 15 to 21: seven entries.
    const std::int64_t limit = 5 * lineSize + lineSize / 2;
    JournalFile journal(path(), limit);
    for (int i = 10; i < 22; ++i)
        journal.record(refused("/in/" + std::to_string(i) + ".xml"), at(9, i));

    // The previous file is kept as ".1". Neither file is larger than the limit.
    EXPECT_TRUE(fileExists(path() + ".1"));
    EXPECT_LE(static_cast<std::int64_t>(readFile(path()).size()), limit);
    EXPECT_LE(static_cast<std::int64_t>(readFile(path() + ".1").size()), limit);
    const auto kept = journal.entries({});
    // entries() reads the previous file and then the current one.
    ASSERT_EQ(kept.size(), 7u) << "only one previous file is kept";
    EXPECT_EQ(kept.front().outcome.path, "/in/15.xml");
    EXPECT_EQ(kept.back().outcome.path, "/in/21.xml");

    // The oldest entry still kept lies in the previous file: its repeat
    // starts a line in the current one and reads as the same entry.
    const std::string oldest = kept.front().outcome.path;
    // The repeat is not written into ".1": a new line in the current file carries it. Reading
    // merges it with the older line.
    EXPECT_TRUE(journal.record(refused(oldest), at(11)).repeated);
    const auto after = journal.entries({});
    // The merged repeat adds no entry: still seven, with the oldest first, counted 2 and last seen
    // at 11.
    ASSERT_EQ(after.size(), kept.size());
    EXPECT_EQ(after.front().outcome.path, oldest);
    EXPECT_EQ(after.front().count, 2);
    EXPECT_EQ(after.front().last, at(11));
}

TEST_F(JournalTest, ALineMovedByAnotherProcessIsNotOverwritten)
{
    JournalFile journal(path());
    journal.record(refused(), at(10));
    // Another program rotated the file meanwhile and wrote a line of its own.
    ASSERT_EQ(std::rename(path().c_str(), (path() + ".1").c_str()), 0);
    JournalFile(path()).record(refused("/in/other.xml"), at(10, 0, 5));

    // The repeat must still be counted without writing over the other program's line.
    EXPECT_TRUE(journal.record(refused(), at(10, 0, 10)).repeated);

    // A fresh reader sees a.xml counted 2 and the other file's line untouched, counted 1.
    const auto entries = JournalFile(path()).entries({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome.path, "/in/a.xml");
    EXPECT_EQ(entries[0].count, 2);
    EXPECT_EQ(entries[1].outcome.path, "/in/other.xml");
    EXPECT_EQ(entries[1].count, 1);
}

TEST_F(JournalTest, DamagedLinesAreSkipped)
{
    JournalFile(path()).record(refused(), at(10));
    {
        std::ofstream out(path(), std::ios::app | std::ios::binary);
        // Three damaged tails: a line that is not JSON, an object without most fields, and a
        // fragment cut off with no newline.
        out << "not json\n{\"kind\":\"imported\"}\n{\"count\":    1,\"last\":\"2024-03-15T1";
    }
    JournalFile journal(path());
    // The line written after the unterminated fragment must still read back on its own.
    journal.record(refused("/in/b.xml"), at(10, 0, 5));
    const auto entries = journal.entries({});
    // Only the two good entries remain; the damaged lines are dropped.
    ASSERT_EQ(entries.size(), 2u) << readFile(path());
    EXPECT_EQ(entries[1].outcome.path, "/in/b.xml");
}

TEST_F(JournalTest, FiltersKeepFailuresRecentEntriesAndTheNewest)
{
    JournalFile journal(path());
    FileOutcome imported{OutcomeKind::Imported, "/in/ok.xml", 10, 1, "SIz1", ""};
    journal.record(imported, at(8));
    journal.record(refused(), at(9));
    journal.record(FileOutcome{OutcomeKind::Malformed, "/in/m.xml", 3, 2, "", "XMLDOM Parsing error 77 on line 1"}, at(10));
    // The repeat moves a.xml's last time to 11 but not its place: entries keep the order they were
    // started in.
    journal.record(refused(), at(11)); // counted: last seen at 11

    const auto paths = [&](const JournalFilter& filter) {
        std::vector<std::string> out;
        for (const auto& entry : journal.entries(filter))
            out.push_back(entry.outcome.path);
        return out;
    };
    using Paths = std::vector<std::string>;
    // The three filter fields are, in order: failures only, a since time, and a number of newest
    // entries.
    EXPECT_EQ(paths({}), (Paths{"/in/ok.xml", "/in/a.xml", "/in/m.xml"}));
    // Only the import is dropped.
    EXPECT_EQ(paths({true, {}, 0}), (Paths{"/in/a.xml", "/in/m.xml"}));
    // a.xml passes because its last time, 11, is after 10:30, though it began at 9.
    EXPECT_EQ(paths({false, at(10, 30), 0}), (Paths{"/in/a.xml"}));
    // m.xml was recorded exactly at 10, so an entry at the since time is kept.
    EXPECT_EQ(paths({false, at(10), 0}), (Paths{"/in/a.xml", "/in/m.xml"}));
    // 2 keeps the last two of the three entries.
    EXPECT_EQ(paths({false, {}, 2}), (Paths{"/in/a.xml", "/in/m.xml"}));
}

TEST_F(JournalTest, Windows1252TextRoundTripsAsUtf8Json)
{
    JournalFile journal(path());
    // The path, invoice and message hold Windows-1252 bytes, including the \x80 the test below
    // expects as the euro sign.
    const FileOutcome outcome{OutcomeKind::Failed, "/in/entr\xE9" "e.xml", 5, 7, "SIz\x80", "co\xFBt 5 \x80"};
    journal.record(outcome, at(10));
    const auto entries = JournalFile(path()).entries({});
    ASSERT_EQ(entries.size(), 1u);
    // Read back, the outcome has its original Windows-1252 bytes again.
    EXPECT_TRUE(entries[0].outcome.sameAs(outcome));
    // The file holds the bare name, stored as UTF-8 in JSON.
    EXPECT_NE(readFile(path()).find("\"file\":\"entr\xC3\xA9" "e.xml\""), std::string::npos) << readFile(path());
    EXPECT_NE(readFile(path()).find("\xE2\x82\xAC"), std::string::npos) << "the euro sign as UTF-8";
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenStopsNothing)
{
    // The folder does not exist, so every write fails.
    JournalFile journal(m_folder.path() + "/no-such-folder/journal.jsonl");
    const JournalRecord first = journal.record(refused(), at(10));
    EXPECT_FALSE(first.repeated);
    // The failure is only reported through writeProblem(); record still returns.
    EXPECT_FALSE(journal.writeProblem().empty());
    // Still counted while the program runs.
    EXPECT_TRUE(journal.record(refused(), at(10, 0, 10)).repeated);
    // entries() reads the file, which was never written.
    EXPECT_TRUE(journal.entries({}).empty());
}

// What the journal keeps in memory to count repeats: failures only, and no
// more than its limit, so that a watcher that imports for months stays the
// size it was.
TEST_F(JournalTest, TheIndexOfRepeatsHoldsFailuresOnlyWithinItsLimit)
{
    JournalFile journal(path());
    for (int i = 0; i < 100; ++i)
        journal.record(FileOutcome{OutcomeKind::Imported, "/in/" + std::to_string(i) + ".xml", 10, 1, "SIz1", ""}, at(9));
    // A hundred imports leave nothing to count up.
    EXPECT_EQ(journal.indexSize(), 0u) << "an imported file does not come back";

    // A failure that ends in a success leaves the index.
    journal.record(refused(), at(10));
    EXPECT_EQ(journal.indexSize(), 1u);
    // The same path with another size and time, imported, takes the failure out of the index.
    journal.record(FileOutcome{OutcomeKind::Imported, "/in/a.xml", 130, 2, "SIz2", ""}, at(10, 1));
    EXPECT_EQ(journal.indexSize(), 0u);
    // An import of the same file, same state, is news each time.
    EXPECT_FALSE(journal.record(FileOutcome{OutcomeKind::Imported, "/in/a.xml", 130, 2, "SIz2", ""}, at(10, 2)).repeated);

    const size_t limit = JournalFile::kIndexLimit;
    // Ten failures more than the limit: the index stays at its limit, holding the most recent
    // names.
    for (size_t i = 0; i < limit + 10; ++i)
        journal.record(refused("/in/f" + std::to_string(i) + ".xml"), at(11));
    EXPECT_EQ(journal.indexSize(), limit);
    // The most recent are still counted up; the least recent start anew.
    EXPECT_TRUE(journal.record(refused("/in/f" + std::to_string(limit + 9) + ".xml"), at(12)).repeated);
    // f0 was pushed out, so it starts a new entry. Its index slot pushes out another name, and the
    // size stays at the limit.
    EXPECT_FALSE(journal.record(refused("/in/f0.xml"), at(12)).repeated);
    EXPECT_EQ(journal.indexSize(), limit);
}

// At start-up only the end of the journal is read: an entry that lies
// further back is not counted up (a new entry starts), one in the end is.
TEST_F(JournalTest, AtStartUpOnlyTheEndOfTheJournalIsRead)
{
    {
        JournalFile journal(path());
        journal.record(refused("/in/early.xml"), at(9));
        for (int i = 0; i < 50; ++i)
            journal.record(FileOutcome{OutcomeKind::Imported, "/in/" + std::to_string(i) + ".xml", 10, 1, "SIz1", ""}, at(9, 1));
        journal.record(refused("/in/late.xml"), at(9, 2));
    }
    // 52 entries in all: early, the 50 imports and late. The paths differ in length, so this is an
    // average line size.
    const auto lineSize = static_cast<std::int64_t>(readFile(path()).size()) / 52;

    // The third argument limits how many bytes from the end are read at start-up: five average
    // lines. late.xml lies inside that range; early.xml does not.
    JournalFile restarted(path(), JournalFile::kRotateBytes, 5 * lineSize);
    EXPECT_TRUE(restarted.record(refused("/in/late.xml"), at(10)).repeated);
    EXPECT_FALSE(restarted.record(refused("/in/early.xml"), at(10)).repeated);
    // Two indexed entries: late.xml, counted up, and the new entry for early.xml.
    EXPECT_EQ(restarted.indexSize(), 2u);

    // The reader of the end starts at a whole line whatever the bound.
    for (std::int64_t bound : {std::int64_t{1}, lineSize - 1, lineSize, lineSize + 1, 3 * lineSize + 7}) {
        std::vector<std::string> seen;
        // The callback gets each line's offset and text. A partial first line must be skipped, so
        // every line seen must parse.
        forEachJournalLine(path(), bound, [&](std::int64_t, std::string_view line) { seen.emplace_back(line); });
        for (const std::string& line : seen)
            EXPECT_TRUE(parseJournalLine(line).has_value()) << "bound " << bound << ": " << line;
        // Assumes no line is shorter than half the average: at most bound / (half a line) + 1
        // lines.
        EXPECT_LE(static_cast<std::int64_t>(seen.size()), bound / (lineSize / 2) + 1) << bound;
    }
}

TEST(JournalTime, FixedWidthLocalTimeWithItsOffset)
{
    const QDateTime times[] = {at(0), at(23, 59, 59), QDateTime(QDate(1999, 12, 31), QTime(12, 0, 0, 5)),
                               QDateTime(QDate(2024, 7, 1), QTime(3, 4, 5, 678))};
    for (const QDateTime& time : times) {
        // "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM" is 10 + 1 + 8 + 4 + 6 = 29 characters. Milliseconds and
        // the local offset make it read back to the same time.
        const std::string text = journalTime(time);
        EXPECT_EQ(text.size(), 29u) << text;
        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs), time) << text;
    }
}

TEST(JournalSince, TheTimesThatTheCommandLineAccepts)
{
    const QDateTime now(QDate(2024, 3, 15), QTime(14, 30, 0));
    struct Case {
        const char* text;
        QDateTime expected; // invalid: refused
    };
    // A date alone means midnight. A date can be joined to its time by a space or a T. A time
    // alone is on the day of now, and the hour may have one digit. Nm, Nh and Nd count back from
    // now: "30m" from 14:30 gives 14:00, and "1d" the day before at 14:30. Words, impossible dates
    // or times, negative spans and empty text give an invalid time.
    const Case cases[] = {
        {"2024-03-14", QDateTime(QDate(2024, 3, 14), QTime(0, 0))},
        {"2024-03-14 08:15", QDateTime(QDate(2024, 3, 14), QTime(8, 15))},
        {"2024-03-14T08:15:30", QDateTime(QDate(2024, 3, 14), QTime(8, 15, 30))},
        {"08:15", QDateTime(QDate(2024, 3, 15), QTime(8, 15))},
        {"08:15:30", QDateTime(QDate(2024, 3, 15), QTime(8, 15, 30))},
        {"8:15", QDateTime(QDate(2024, 3, 15), QTime(8, 15))},
        {"30m", QDateTime(QDate(2024, 3, 15), QTime(14, 0))},
        {"2h", QDateTime(QDate(2024, 3, 15), QTime(12, 30))},
        {"1d", QDateTime(QDate(2024, 3, 14), QTime(14, 30))},
        {"yesterday", {}},
        {"2024-02-30", {}},
        {"25:00", {}},
        {"-2h", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSince(QString::fromLatin1(c.text), now), c.expected) << c.text;
}

TEST(JournalLine, WhatTheJournalCommandPrints)
{
    // The fields are outcome, first time, last time and count. A count of 1 adds no "(N times"
    // suffix.
    JournalEntry entry{refused(), at(10), at(10), 1};
    EXPECT_EQ(journalEntryLine(entry),
              "2024-03-15 10:00:00 refused /in/a.xml: No Id_bon_livraison in the delivery note");
    entry.count = 4;
    entry.last = at(10, 0, 30);
    entry.outcome = FileOutcome{OutcomeKind::NotArchived, "/in/a.xml", 1, 1, "SIz47112",
                                "the archive folder already holds a file of that name"};
    // The invoice follows the path and the message follows the invoice. Count and last time come
    // at the end.
    EXPECT_EQ(journalEntryLine(entry), "2024-03-15 10:00:00 not-archived /in/a.xml, invoice SIz47112: the archive "
                                       "folder already holds a file of that name (4 times, last 2024-03-15 10:00:30)");
    // An empty path with size -1 is printed as "(typed lines)".
    entry.outcome = FileOutcome{OutcomeKind::Imported, "", -1, 0, "SIz1", ""};
    entry.count = 1;
    EXPECT_EQ(journalEntryLine(entry), "2024-03-15 10:00:00 imported (typed lines), invoice SIz1");
}

} // namespace
