// Save when something fails on the way: a note is stored, then the same note
// (same id, new content and a new file) is saved again after one part of the
// system has been broken. Each row says what must be stored, where the file
// must be, which lines the text box must show and which calls must reach the
// second database.

#include "transfer/tests/TransferTestSupport.h"

#include "core/AppError.h"
#include "core/FaultPoint.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using Texts = std::vector<std::string>;

// Declared ahead of its definition because each FailureCase holds a pointer to a sabotage function
// that takes the fixture by reference.
class SaveFailure;

// Tells which note the header row of the id must show after the second save: EarlierKept expects
// stay "S-OLD", Replaced expects "S-NEW".
enum class Stored { EarlierKept, Replaced };
// Each entry becomes kHalcyonLine or kSkuaMarshLine followed by the note id. In the outcome check,
// any Halcyon entry means a transfer failure and any SkuaMarsh entry means a hand-off failure.
enum Line { Halcyon, SkuaMarsh };

// Each field is filled by position in kFailureCases, so reordering the fields means rewriting
// every row.
struct FailureCase {
    const char* name;
    void (*sabotage)(SaveFailure&);
    // When true, save() must return a non-empty message and saveOutcome must be empty, so none of
    // the outcome checks run.
    bool saveLeaves;          // the failure ends Save: no hand-off
    std::vector<Line> lines;  // appended after the typed lines
    Stored stored;
    Texts storedItems;        // of the id, in the order of storing
    // Compared as text with storedNet(id); "<null>" is expected when the NET column holds no
    // value.
    const char* net;          // NET of the header
    bool fileMoved;
    // Compared only with calls after the two made by the first save, each expected as the
    // procedure name, a space and the id.
    Texts secondSaveCalls;    // procedures reached by the second Save
    const char* archiveProblem = ""; // why the stored note's file stayed
    // When this differs from "second.xml", the test also expects the pre-existing archived
    // "second.xml" to still read "archived earlier".
    const char* archivedAs = "second.xml";  // the moved file's name in the archive
    int dropped = 0;          // lines refused by the database for their values
};

// Lets gtest print a case by its name rather than as raw bytes; gtest finds it by
// argument-dependent lookup, so nothing calls it directly.
[[maybe_unused]] void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case with the note ledger and without it.
class SaveFailure : public TransferTest, public testing::WithParamInterface<std::tuple<FailureCase, bool>> {
public:
    void local(const char* sql) { execLocal(QString::fromLatin1(sql)); }
    void second(const char* sql) { execSecond(QString::fromLatin1(sql)); }
    // On a failed rename, ASSERT_TRUE returns before the flag is set, so TearDown will not try to
    // rename back.
    void hideSecondDatabase()
    {
        ASSERT_TRUE(QFile::rename(secondDbPath(), secondDbPath() + ".away"));
        m_secondHidden = true;
    }
    // Called both in the test body and in TearDown; the flag makes the second call do nothing.
    void restoreSecondDatabase()
    {
        if (m_secondHidden) {
            ASSERT_TRUE(QFile::rename(secondDbPath() + ".away", secondDbPath()));
        }
        m_secondHidden = false;
    }
    // ArchiveFolderNotConfigured passes a default-constructed QString here to leave MYDROPBOX
    // unset.
    void archiveInto(const QString& folder)
    {
        execLocal(QStringLiteral("update configs set MYDROPBOX = ?"), {folder});
    }
    // Keeps the procedure's MID parameter but replaces its body with a division by zero, so every
    // call to it raises an error.
    void failProcedure(const char* name)
    {
        execSecond(QStringLiteral("ALTER PROCEDURE %1 (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                                  "BEGIN n = 1 / 0; END")
                       .arg(QString::fromLatin1(name)));
    }

protected:
    // The second tuple element picks the ledger variant: false drops the ledger, so every row runs
    // both with and without it.
    void SetUp() override
    {
        TransferTest::SetUp();
        if (!std::get<1>(GetParam()))
            dropLedger();
    }
    // The fault handler is cleared first so a handler installed by one case cannot fire in a later
    // test.
    void TearDown() override
    {
        setFaultHandler(nullptr);
        restoreSecondDatabase();
        TransferTest::TearDown();
    }

    bool m_secondHidden = false;
};

// Rows that break something before the header or lines are stored keep the earlier note, leave the
// file in intake and call nothing. Rows that break the archive, NET or hand-off still store the
// new note. Rows that refuse a delete end Save outright.
const FailureCase kFailureCases[] = {
    {"HeaderInsertRefusedByACheck",
     [](SaveFailure& t) { t.local("ALTER TABLE invoice ADD CONSTRAINT no_new_ref CHECK (ref <> 'S-NEW')"); },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"HeaderInsertNotPermitted",
     [](SaveFailure& t) { t.local("REVOKE INSERT ON invoice FROM PUBLIC"); },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"HeaderInsertAndSecondDatabaseFail",
     [](SaveFailure& t) {
         // Both failures at once: the Halcyon line alone is expected, and no hand-off call is
         // made.
         t.local("ALTER TABLE invoice ADD CONSTRAINT no_new_ref CHECK (ref <> 'S-NEW')");
         t.hideSecondDatabase();
     },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"CommitRefused",
     [](SaveFailure& t) {
         // The commit trigger fires only while an S-NEW header exists, so the earlier S-OLD save,
         // already committed, is unaffected.
         t.local("CREATE EXCEPTION commit_refused 'commit refused'");
         t.local("CREATE TRIGGER refuse_commit ON TRANSACTION COMMIT AS BEGIN "
                 "IF (EXISTS(SELECT 1 FROM invoice WHERE ref = 'S-NEW')) THEN EXCEPTION commit_refused; END");
     },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"OneLineRefusedForItsValue",
     [](SaveFailure& t) { t.local("ALTER TABLE items ADD CONSTRAINT no_amox CHECK (item <> 'AMOX1G')"); },
     false, {}, Stored::Replaced, {"PARA500"}, "0.0000", true, {"DOINVOICE", "DOINVOICE2"}, "", "second.xml", 1},
    // Any other failure of a line insert would store the note short: the
    // whole transfer fails, keeps the earlier note and calls nothing.
    {"LineInsertNotPermitted",
     [](SaveFailure& t) { t.local("REVOKE INSERT ON items FROM PUBLIC"); },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"LineInsertRefusedByATrigger",
     [](SaveFailure& t) {
         // The exception message reads like a concurrency conflict, but the trigger fires only for
         // AMOX1G, so PARA500 is inserted before the refusal.
         t.local("CREATE EXCEPTION items_locked 'update conflicts with concurrent update'");
         t.local("CREATE TRIGGER items_locked FOR items BEFORE INSERT AS BEGIN "
                 "IF (NEW.item = 'AMOX1G') THEN EXCEPTION items_locked; END");
     },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"LineInsertFailsWithAnIoError",
     [](SaveFailure&) {
         // Installed after the first save, so only inserts made by the second save are counted.
         setFaultHandler([](const char* name) {
             static int visits = 0;
             // Throws a DbError carrying the Firebird I/O error code when the count of
             // "before-line-insert" visits reaches 2.
             if (std::string(name) == "before-line-insert" && ++visits == 2)
                 throw DbError("I/O error during \"write\" operation for file", 335544344L /* isc_io_error */);
         });
     },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"NetUpdateRefused",
     [](SaveFailure& t) { t.local("ALTER TABLE invoice ADD CONSTRAINT net_stays_null CHECK (net IS NULL)"); },
     false, {}, Stored::Replaced, {"AMOX1G", "PARA500"}, "<null>", true, {"DOINVOICE", "DOINVOICE2"}},
    {"ArchiveFolderMissing",
     [](SaveFailure& t) { t.archiveInto(t.root() + "/no-such-folder"); },
     false, {}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", false, {"DOINVOICE", "DOINVOICE2"},
     "the archive folder does not exist"},
    {"ArchiveFolderNotConfigured",
     [](SaveFailure& t) { t.archiveInto(QString()); },
     false, {}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", false, {"DOINVOICE", "DOINVOICE2"},
     "no archive folder is configured"},
    {"FileOfThatNameAlreadyArchived",
     [](SaveFailure& t) { std::ofstream((t.archiveDir() + "/second.xml").toStdString()) << "archived earlier"; },
     false, {}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", true, {"DOINVOICE", "DOINVOICE2"},
     "", "second (2).xml"},
    {"SecondDatabaseUnreachable",
     [](SaveFailure& t) { t.hideSecondDatabase(); },
     false, {SkuaMarsh}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", true, {}},
    {"DoinvoiceFails",
     [](SaveFailure& t) { t.failProcedure("DOINVOICE"); },
     false, {SkuaMarsh}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", true, {"DOINVOICE2"}},
    {"Doinvoice2Fails",
     [](SaveFailure& t) { t.failProcedure("DOINVOICE2"); },
     false, {SkuaMarsh}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", true, {"DOINVOICE"}},
    {"BothProceduresFail",
     [](SaveFailure& t) {
         // With both procedures failing, two SkuaMarsh lines are expected and neither call is
         // recorded.
         t.failProcedure("DOINVOICE");
         t.failProcedure("DOINVOICE2");
     },
     false, {SkuaMarsh, SkuaMarsh}, Stored::Replaced, {"AMOX1G", "PARA500"}, "0.0000", true, {}},
    {"StoredHeaderCannotBeDeleted",
     [](SaveFailure& t) { t.local("REVOKE DELETE ON invoice FROM PUBLIC"); },
     true, {}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"StoredLinesCannotBeDeleted",
     [](SaveFailure& t) { t.local("REVOKE DELETE ON items FROM PUBLIC"); },
     true, {}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
};

// The row tables list its items as MORPH10 then ENOX4000, the order storedItemCodes returns them.
Note earlierNote()
{
    Note note;
    note.stay = "S-OLD";
    note.articles = {{"ENOX4000", std::nullopt, "1"}, {"MORPH10", std::nullopt, "2"}};
    return note;
}

// Same id on saving, but with a new stay and new articles, so a successful save is visible as
// "S-NEW" with PARA500 and AMOX1G.
Note newNote()
{
    Note note;
    note.stay = "S-NEW";
    note.articles = {{"PARA500", std::nullopt, "3"}, {"AMOX1G", std::nullopt, "4"}};
    return note;
}

TEST_P(SaveFailure, StoresFilesAndReportsAsTheTableSays)
{
    const FailureCase& c = std::get<0>(GetParam());
    placeDocument("first.xml", "first");
    // The first save must succeed, or the row expectations about keeping the earlier note would
    // mean nothing.
    ASSERT_EQ(save(earlierNote()), "");
    // The second save reuses this id; the check after the second save confirms the invoice row
    // still carries it.
    const std::string id = tables.invoice.asText("id");
    // Exactly two calls from the first save; they are erased before comparing the second save's
    // calls.
    ASSERT_EQ(secondCallTexts().size(), 2u);

    c.sabotage(*this);
    // As between two polling passes: everything is read afresh.
    db.Session1.close();
    placeDocument("second.xml", "second");
    const std::string failure = save(newNote());

    // An empty return means Save went on to the hand-off; non-empty means it ended early.
    EXPECT_EQ(!failure.empty(), c.saveLeaves) << failure;
    ASSERT_EQ(tables.invoice.asText("id"), id);

    Texts expectedLines;
    for (Line line : c.lines)
        expectedLines.push_back((line == Halcyon ? kHalcyonLine : kSkuaMarshLine) + id);
    EXPECT_EQ(appendedLines(), expectedLines);

    // Exactly one header for the id, so a failed save neither duplicated the note nor lost it.
    EXPECT_EQ(headerCount(id), 1);
    const auto header = headerRows(id);
    ASSERT_EQ(header.size(), 1u);
    // Column 1 of the header row holds the stay.
    EXPECT_EQ(header[0][1], c.stored == Stored::EarlierKept ? "S-OLD" : "S-NEW");
    EXPECT_EQ(storedItemCodes(id), c.storedItems);
    EXPECT_EQ(storedNet(id), c.net);

    // A moved file leaves intake empty; otherwise "second.xml" must still be waiting there.
    EXPECT_EQ(intakeFiles(), c.fileMoved ? Texts{} : Texts{"second.xml"});
    EXPECT_EQ(archivedContent("first.xml"), "first");
    if (c.fileMoved) {
        EXPECT_EQ(archivedContent(c.archivedAs), "second");
    }
    if (std::string(c.archivedAs) != "second.xml") {
        EXPECT_EQ(archivedContent("second.xml"), "archived earlier");
    }
    // Checks that no "second.xml" was written at the filesystem root.
    EXPECT_FALSE(std::filesystem::exists("/second.xml"));

    // Every path must end with no open local transaction and the second database closed.
    EXPECT_FALSE(db.server.inTransaction());
    EXPECT_FALSE(db.skua.isOpen());

    // The outcome values tell the same story as the database and the folders.
    const auto halcyon = std::count(c.lines.begin(), c.lines.end(), Halcyon);
    const auto skuaMarsh = std::count(c.lines.begin(), c.lines.end(), SkuaMarsh);
    EXPECT_EQ(saveOutcome.has_value(), !c.saveLeaves);
    if (saveOutcome) {
        EXPECT_EQ(saveOutcome->stored, c.stored == Stored::Replaced);
        EXPECT_EQ(saveOutcome->archived, c.fileMoved);
        EXPECT_EQ(saveOutcome->transferFailure.empty(), halcyon == 0) << saveOutcome->transferFailure;
        EXPECT_EQ(saveOutcome->archiveProblem, c.archiveProblem);
        EXPECT_EQ(saveOutcome->handOffFailure.empty(), skuaMarsh == 0) << saveOutcome->handOffFailure;
        EXPECT_EQ(saveOutcome->errorLines, expectedLines);
        EXPECT_EQ(saveOutcome->droppedLines, c.dropped);
        // The first matching condition wins. DoinvoiceFails is stored and moved with one SkuaMarsh
        // line, so HandOffOwed. OneLineRefusedForItsValue has no SkuaMarsh line and dropped 1, so
        // LinesDropped. ArchiveFolderMissing is stored but not moved, so NotArchived.
        const SaveKind kind = c.stored == Stored::EarlierKept ? SaveKind::NotStored
                              : !c.fileMoved                  ? SaveKind::NotArchived
                              : skuaMarsh > 0                 ? SaveKind::HandOffOwed
                              : c.dropped > 0                 ? SaveKind::LinesDropped
                                                              : SaveKind::Imported;
        EXPECT_EQ(saveOutcome->kind, kind);
    }

    // The call log lives in the second database, so a hidden one must be back before it can be
    // read.
    restoreSecondDatabase();
    Texts calls = secondCallTexts();
    calls.erase(calls.begin(), calls.begin() + 2);
    Texts expectedCalls;
    for (const std::string& procedure : c.secondSaveCalls)
        expectedCalls.push_back(procedure + " " + id);
    EXPECT_EQ(calls, expectedCalls);
}

// Runs every row twice, naming tests like "CommitRefused_WithTheLedger" and
// "CommitRefused_WithoutTheLedger".
INSTANTIATE_TEST_SUITE_P(Save, SaveFailure, testing::Combine(testing::ValuesIn(kFailureCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_WithTheLedger" : "_WithoutTheLedger");
                         });

} // namespace
