// Save when something fails on the way: a note is stored, then the same note
// (same id, new content and a new file) is saved again after one part of the
// system has been broken. Each row says what must be stored, where the file
// must be, which lines the text box must show and which calls must reach the
// second database.

#include "transfer/tests/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using Texts = std::vector<std::string>;

class SaveFailure;

enum class Stored { EarlierKept, Replaced };
enum Line { Halcyon, SkuaMarsh };

struct FailureCase {
    const char* name;
    void (*sabotage)(SaveFailure&);
    bool saveLeaves;          // the failure ends Save: no hand-off
    std::vector<Line> lines;  // appended after the typed lines
    Stored stored;
    Texts storedItems;        // of the id, in the order of storing
    const char* net;          // NET of the header
    bool fileMoved;
    Texts secondSaveCalls;    // procedures reached by the second Save
    const char* archiveProblem = ""; // why the stored note's file stayed
    const char* archivedAs = "second.xml";  // the moved file's name in the archive
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SaveFailure : public TransferTest, public testing::WithParamInterface<FailureCase> {
public:
    void local(const char* sql) { execLocal(QString::fromLatin1(sql)); }
    void second(const char* sql) { execSecond(QString::fromLatin1(sql)); }
    void hideSecondDatabase()
    {
        ASSERT_TRUE(QFile::rename(secondDbPath(), secondDbPath() + ".away"));
        m_secondHidden = true;
    }
    void restoreSecondDatabase()
    {
        if (m_secondHidden) {
            ASSERT_TRUE(QFile::rename(secondDbPath() + ".away", secondDbPath()));
        }
        m_secondHidden = false;
    }
    void archiveInto(const QString& folder)
    {
        execLocal(QStringLiteral("update configs set MYDROPBOX = ?"), {folder});
    }
    void failProcedure(const char* name)
    {
        execSecond(QStringLiteral("ALTER PROCEDURE %1 (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                                  "BEGIN n = 1 / 0; END")
                       .arg(QString::fromLatin1(name)));
    }

protected:
    void TearDown() override
    {
        restoreSecondDatabase();
        TransferTest::TearDown();
    }

    bool m_secondHidden = false;
};

const FailureCase kFailureCases[] = {
    {"HeaderInsertRefusedByACheck",
     [](SaveFailure& t) { t.local("ALTER TABLE invoice ADD CONSTRAINT no_new_ref CHECK (ref <> 'S-NEW')"); },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false,
     {"DOINVOICE", "DOINVOICE2"}},
    {"HeaderInsertNotPermitted",
     [](SaveFailure& t) { t.local("REVOKE INSERT ON invoice FROM PUBLIC"); },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false,
     {"DOINVOICE", "DOINVOICE2"}},
    {"HeaderInsertAndSecondDatabaseFail",
     [](SaveFailure& t) {
         t.local("ALTER TABLE invoice ADD CONSTRAINT no_new_ref CHECK (ref <> 'S-NEW')");
         t.hideSecondDatabase();
     },
     false, {Halcyon, SkuaMarsh}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false, {}},
    {"CommitRefused",
     [](SaveFailure& t) {
         t.local("CREATE EXCEPTION commit_refused 'commit refused'");
         t.local("CREATE TRIGGER refuse_commit ON TRANSACTION COMMIT AS BEGIN "
                 "IF (EXISTS(SELECT 1 FROM invoice WHERE ref = 'S-NEW')) THEN EXCEPTION commit_refused; END");
     },
     false, {Halcyon}, Stored::EarlierKept, {"MORPH10", "ENOX4000"}, "0.0000", false,
     {"DOINVOICE", "DOINVOICE2"}},
    {"OneLineInsertRefused",
     [](SaveFailure& t) { t.local("ALTER TABLE items ADD CONSTRAINT no_amox CHECK (item <> 'AMOX1G')"); },
     false, {}, Stored::Replaced, {"PARA500"}, "0.0000", true, {"DOINVOICE", "DOINVOICE2"}},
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

Note earlierNote()
{
    Note note;
    note.stay = "S-OLD";
    note.articles = {{"ENOX4000", std::nullopt, "1"}, {"MORPH10", std::nullopt, "2"}};
    return note;
}

Note newNote()
{
    Note note;
    note.stay = "S-NEW";
    note.articles = {{"PARA500", std::nullopt, "3"}, {"AMOX1G", std::nullopt, "4"}};
    return note;
}

TEST_P(SaveFailure, StoresFilesAndReportsAsTheTableSays)
{
    const FailureCase& c = GetParam();
    placeDocument("first.xml", "first");
    ASSERT_EQ(save(earlierNote()), "");
    const std::string id = tables.invoice.asText("id");
    ASSERT_EQ(secondCallTexts().size(), 2u);

    c.sabotage(*this);
    // As between two polling passes: everything is read afresh.
    db.Session1.close();
    placeDocument("second.xml", "second");
    const std::string failure = save(newNote());

    EXPECT_EQ(!failure.empty(), c.saveLeaves) << failure;
    ASSERT_EQ(tables.invoice.asText("id"), id);

    Texts expectedLines;
    for (Line line : c.lines)
        expectedLines.push_back((line == Halcyon ? kHalcyonLine : kSkuaMarshLine) + id);
    EXPECT_EQ(appendedLines(), expectedLines);

    EXPECT_EQ(headerCount(id), 1);
    const auto header = headerRows(id);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0][1], c.stored == Stored::EarlierKept ? "S-OLD" : "S-NEW");
    EXPECT_EQ(storedItemCodes(id), c.storedItems);
    EXPECT_EQ(storedNet(id), c.net);

    EXPECT_EQ(intakeFiles(), c.fileMoved ? Texts{} : Texts{"second.xml"});
    EXPECT_EQ(archivedContent("first.xml"), "first");
    if (c.fileMoved) {
        EXPECT_EQ(archivedContent(c.archivedAs), "second");
    }
    if (std::string(c.archivedAs) != "second.xml") {
        EXPECT_EQ(archivedContent("second.xml"), "archived earlier");
    }
    EXPECT_FALSE(std::filesystem::exists("/second.xml"));

    EXPECT_FALSE(db.server.inTransaction());
    EXPECT_FALSE(db.skua.isOpen());

    // The outcome values tell the same story as the database and the folders.
    const auto halcyon = std::count(c.lines.begin(), c.lines.end(), Halcyon);
    const auto skuaMarsh = std::count(c.lines.begin(), c.lines.end(), SkuaMarsh);
    EXPECT_EQ(transferOutcome.has_value(), !c.saveLeaves);
    if (transferOutcome) {
        EXPECT_EQ(transferOutcome->stored, c.stored == Stored::Replaced);
        EXPECT_EQ(transferOutcome->archived, c.fileMoved);
        EXPECT_EQ(transferOutcome->failure.empty(), halcyon == 0) << transferOutcome->failure;
        EXPECT_EQ(transferOutcome->archiveProblem, c.archiveProblem);
    }
    EXPECT_EQ(handOffOutcome.has_value(), !c.saveLeaves);
    if (handOffOutcome) {
        EXPECT_EQ(handOffOutcome->errorLines, skuaMarsh);
        EXPECT_EQ(handOffOutcome->failure.empty(), skuaMarsh == 0) << handOffOutcome->failure;
    }

    restoreSecondDatabase();
    Texts calls = secondCallTexts();
    calls.erase(calls.begin(), calls.begin() + 2);
    Texts expectedCalls;
    for (const std::string& procedure : c.secondSaveCalls)
        expectedCalls.push_back(procedure + " " + id);
    EXPECT_EQ(calls, expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(Save, SaveFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
