// Save end to end on typed line lists: what the transfer stores in the local
// database, what happens to the document file, and what reaches the second
// database; the direct cases of the transfer on filled staging tables.

#include "transfer/tests/TransferTestSupport.h"

#include "transfer/Transfer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

namespace {

const char* const kDocument = "<?xml version=\"1.0\"?><Bon_livraison/>";

Note fullNote()
{
    Note note;
    note.articles = {
        {"PARA500", "L2301A", "12"},        // lot found in SITES
        {"AMOX1G", "A7781+B2", "2.5"},      // lot cut at its "+"
        {"ENOX4000", "E40K-2209", "0"},     // not stored
        {"NACL09-100", " S0915 +X", "1"},   // cut, then trimmed
    };
    return note;
}

TEST_F(TransferTest, FullSaveStoresEveryColumnArchivesAndHandsOff)
{
    placeDocument("BL-DRG-1.xml", kDocument);
    const std::string day = today();

    ASSERT_EQ(save(fullNote()), "");
    if (today() != day)
        GTEST_SKIP() << "the day changed during the test";

    const std::string id = "TRz747114"; // DRG to MSU with context 7: type 22
    EXPECT_EQ(tables.invoice.asText("id"), id);
    EXPECT_EQ(headerRows(id),
              (Rows{{id, "S-889", day, "2024-03-15", "1", "1.0000", "DRG", "530000", "701000", "7", "<null>", "0.0000",
                     "0.0000", "<null>", "DX", "ALL", "22", "1500.0000", "MSU", "101"}}));
    // Newest article first; the article with quantity 0 is not stored.
    EXPECT_EQ(itemRows(id),
              (Rows{{id, "NACL09-100", "DRG", "1.0000", "1.0000", "0.9500", "0.0000", "0.0000", "0.0000", day, "530000",
                     "22", "1.0000", "1500.0000", "2024-03-15", "S0915", "MSU"},
                    {id, "AMOX1G", "DRG", "2.5000", "2.5000", "0.1846", "0.0000", "0.0000", "0.0000", day, "530000", "22",
                     "1.0000", "1500.0000", "2024-03-15", "A7781", "MSU"},
                    {id, "PARA500", "DRG", "12.0000", "12.0000", "0.0213", "0.0000", "0.0000", "0.0000", day, "530000",
                     "22", "1.0000", "1500.0000", "2024-03-15", "L2301A", "MSU"}}));
    // Only the bound value is cut: the staging line keeps its text.
    tables.items.first();
    EXPECT_EQ(tables.items.asText("sttype"), " S0915 +X");

    EXPECT_EQ(intakeFiles(), Texts{});
    EXPECT_EQ(archiveFiles(), Texts{"BL-DRG-1.xml"});
    EXPECT_EQ(archivedContent("BL-DRG-1.xml"), kDocument);

    EXPECT_EQ(secondCallTexts(), (Texts{"DOINVOICE " + id, "DOINVOICE2 " + id}));
    EXPECT_EQ(appendedLines(), Texts{});
    EXPECT_FALSE(db.server.inTransaction());
    EXPECT_FALSE(db.skua.isOpen());
}

TEST_F(TransferTest, WithoutDeliveryDateTheDateCountStartIsStored)
{
    placeDocument("BL-2.xml", kDocument);
    Note note;
    note.deliveryDate.reset();
    note.articles = {{"PARA500", std::nullopt, "3"}};

    ASSERT_EQ(save(note), "");

    const std::string id = tables.invoice.asText("id");
    const Rows header = headerRows(id);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0][3], "1899-12-30");
    const Rows items = itemRows(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][14], "1899-12-30");
}

TEST_F(TransferTest, WithoutArticlesTheHeaderIsStoredWithNetNull)
{
    placeDocument("BL-3.xml", kDocument);
    Note note;

    ASSERT_EQ(save(note), "");

    const std::string id = tables.invoice.asText("id");
    EXPECT_EQ(headerCount(id), 1);
    EXPECT_EQ(storedNet(id), "<null>");
    EXPECT_EQ(itemRows(id), Rows{});
    EXPECT_EQ(archiveFiles(), Texts{"BL-3.xml"});
    EXPECT_EQ(appendedLines(), Texts{});
}

// Quantities as typed after "Nombre"; every case stands between two articles
// that are stored, so the walk must go on past it.
struct QuantityCase {
    const char* typed;  // nullptr: no quantity line at all
    const char* stored; // frac and allqty; nullptr: the line is not stored
};

const QuantityCase kQuantityCases[] = {
    {"1", "1.0000"},
    {"0.5", "0.5000"},
    {"0.0001", "0.0001"},
    {"0.00006", "0.0001"}, // above 0 once rounded to four decimals
    {"1234.56789", "1234.5679"},
    {"0", nullptr},
    {"-3", nullptr},
    {"-0.00004", nullptr},
    {"0.00004", nullptr}, // rounds to 0
    {"", nullptr},        // empty quantity
    {"abc", nullptr},     // not a number: the quantity stays empty
    {nullptr, nullptr},   // no quantity line
};

TEST_F(TransferTest, OnlyLinesWithAPositiveQuantityAreStored)
{
    placeDocument("BL-Q.xml", kDocument);
    Note note;
    note.articles.push_back({"FIRST", std::nullopt, "7"});
    for (size_t i = 0; i < std::size(kQuantityCases); ++i) {
        const QuantityCase& c = kQuantityCases[i];
        Article article{"Q" + std::to_string(i), std::nullopt, std::nullopt};
        if (c.typed)
            article.quantity = c.typed;
        note.articles.push_back(article);
    }
    note.articles.push_back({"LAST", std::nullopt, "8"});

    ASSERT_EQ(save(note), "");

    // Stored in table order, newest first.
    Rows expected = {{"LAST", "8.0000", "8.0000"}};
    for (size_t i = std::size(kQuantityCases); i-- > 0;) {
        if (kQuantityCases[i].stored)
            expected.push_back({"Q" + std::to_string(i), kQuantityCases[i].stored, kQuantityCases[i].stored});
    }
    expected.push_back({"FIRST", "7.0000", "7.0000"});
    Rows stored;
    for (const auto& row : itemRows(tables.invoice.asText("id")))
        stored.push_back({row[1], row[3], row[4]});
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(appendedLines(), Texts{});
}

// Without the note ledger every Save stores and hands off (with it, the
// same note from the intake is stored and handed off once: NoteSaveTest).
TEST_F(TransferTest, ImportingTheSameNoteTwiceStoresItOnce)
{
    dropLedger();
    const Note note = fullNote();
    placeDocument("BL-DRG-1.xml", "first copy");
    ASSERT_EQ(save(note), "");
    const std::string id = tables.invoice.asText("id");
    const Rows firstItems = itemRows(id);

    placeDocument("BL-DRG-1.xml", "second copy");
    ASSERT_EQ(save(note), "");

    EXPECT_EQ(headerCount(id), 1);
    EXPECT_EQ(itemRows(id), firstItems);
    EXPECT_EQ(storedNet(id), "0.0000");
    // The archived file is never replaced: the second copy takes the next name.
    EXPECT_EQ(archiveFiles(), (Texts{"BL-DRG-1 (2).xml", "BL-DRG-1.xml"}));
    EXPECT_EQ(archivedContent("BL-DRG-1.xml"), "first copy");
    EXPECT_EQ(archivedContent("BL-DRG-1 (2).xml"), "second copy");
    EXPECT_EQ(intakeFiles(), Texts{});
    EXPECT_EQ(secondCallTexts(), (Texts{"DOINVOICE " + id, "DOINVOICE2 " + id, "DOINVOICE " + id, "DOINVOICE2 " + id}));
    EXPECT_EQ(appendedLines(), Texts{});
}

TEST_F(TransferTest, NetIsTheSumOfTotalOverThisIdOnly)
{
    // An id with quotes that would turn a text-built update into one for
    // every header.
    const std::string id = "Q' OR 'A'='A";
    execLocal("insert into invoice (id, net) values ('OTHER', null)");
    execLocal("insert into items (mid, item, total) values ('OTHER', 'X', 5)");
    placeDocument("quoted.xml", kDocument);
    stage(id, {{"A", "", 1.0, 0.5, 1.25}, {"B", "", 2.0, 0.0, 2.5}, {"C", "", 0.0, 0.0, 100.0}, {"D", "", 1.0, 0.0, {}}});

    ASSERT_EQ(transferOnly(), "");

    EXPECT_EQ(headerCount(id), 1);
    EXPECT_EQ(storedNet(id), "3.7500"); // C is not stored, D's empty total counts 0
    Texts totals;
    for (const auto& row : itemRows(id))
        totals.push_back(row[1] + "=" + row[8]);
    EXPECT_EQ(totals, (Texts{"A=1.2500", "B=2.5000", "D=0.0000"}));
    EXPECT_EQ(storedNet("OTHER"), "<null>");
    EXPECT_EQ(storedItemCodes("OTHER"), Texts{"X"});
    EXPECT_EQ(archiveFiles(), Texts{"quoted.xml"});
}

TEST_F(TransferTest, AQuotedIdReplacesItsEarlierNoteOnly)
{
    const std::string id = "SIz'x'47";
    placeDocument("one.xml", kDocument);
    stage(id, {{"OLD", "", 1.0, 0.0, 4.0}});
    ASSERT_EQ(transferOnly(), "");
    execLocal("insert into items (mid, item, total) values ('SIz', 'KEEP', 1)");

    placeDocument("two.xml", kDocument);
    stage(id, {{"NEW", "", 2.0, 0.0, 6.0}});
    ASSERT_EQ(transferOnly(), "");

    EXPECT_EQ(headerCount(id), 1);
    EXPECT_EQ(storedItemCodes(id), Texts{"NEW"});
    EXPECT_EQ(storedNet(id), "6.0000");
    EXPECT_EQ(storedItemCodes("SIz"), Texts{"KEEP"});
}

TEST_F(TransferTest, ALineThatCannotBeReadRollsTheHeaderBack)
{
    placeDocument("old.xml", kDocument);
    stage("SIz9", {{"OLD", "", 1.0, 0.0, {}}});
    ASSERT_EQ(transferOnly(), "");

    placeDocument("new.xml", kDocument);
    stage("SIz9", {{"NEW", "", 1.0, 0.0, {}}});
    tables.items.close(); // every line read fails after the header insert

    EXPECT_EQ(transferOnly(), "");

    EXPECT_EQ(appendedLines(), Texts{kHalcyonLine + "SIz9"});
    EXPECT_EQ(headerRows("SIz9").size(), 1u);
    EXPECT_EQ(storedItemCodes("SIz9"), Texts{"OLD"}); // the earlier note is kept whole
    EXPECT_EQ(intakeFiles(), Texts{"new.xml"});
    EXPECT_FALSE(db.server.inTransaction());
}

// Failures before anything of the note is stored leave the transfer (and so
// Save) without an error line; the earlier note stays whole.
class TransferLeaves;

struct LeavingCase {
    const char* name;
    void (*prepare)(TransferLeaves&);
};

class TransferLeaves : public TransferTest, public testing::WithParamInterface<LeavingCase> {
public:
    void closeHeader() { tables.invoice.close(); }
    void breakServer()
    {
        db.Session1.close();
        db.server.setParam("SERVER NAME", (root() + "/missing.fdb").toStdString());
    }
};

const LeavingCase kLeavingCases[] = {
    {"HeaderCannotBeRead", [](TransferLeaves& t) { t.closeHeader(); }},
    {"LocalDatabaseUnreachable", [](TransferLeaves& t) { t.breakServer(); }},
    {"StoredHeaderCannotBeDeleted", [](TransferLeaves& t) { t.execLocal("REVOKE DELETE ON invoice FROM PUBLIC"); }},
    // The header delete has already run when this one fails.
    {"StoredLinesCannotBeDeleted", [](TransferLeaves& t) { t.execLocal("REVOKE DELETE ON items FROM PUBLIC"); }},
};

void PrintTo(const LeavingCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(TransferLeaves, WithoutErrorLineAndKeepsTheEarlierNote)
{
    placeDocument("old.xml", kDocument);
    stage("SIz1", {{"OLD", "", 1.0, 0.0, 2.0}});
    ASSERT_EQ(transferOnly(), "");
    db.Session1.close();

    placeDocument("new.xml", kDocument);
    stage("SIz1", {{"NEW", "", 1.0, 0.0, 3.0}});
    GetParam().prepare(*this);

    EXPECT_NE(transferOnly(), "");

    EXPECT_EQ(appendedLines(), Texts{});
    EXPECT_FALSE(db.server.inTransaction());
    EXPECT_EQ(headerCount("SIz1"), 1);
    EXPECT_EQ(storedItemCodes("SIz1"), Texts{"OLD"});
    EXPECT_EQ(storedNet("SIz1"), "2.0000");
    EXPECT_EQ(intakeFiles(), Texts{"new.xml"});
    EXPECT_EQ(archiveFiles(), Texts{"old.xml"});
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferLeaves, testing::ValuesIn(kLeavingCases),
                         [](const testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

} // namespace
