// Values reach the database as the note gives them: numbers converted by the
// database itself (a value out of range is refused, never stored changed),
// every windows-1252 byte stored as it is, lookups with texts of any length,
// and the transfer's transaction at read committed.

#include "transfer/tests/TransferTestSupport.h"

#include "core/Cp1252.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Texts = std::vector<std::string>;

// The bytes that windows-1252 leaves undefined: a connection in another
// character set cannot carry them.
const std::string kUndefinedBytes = "\x81\x8D\x8F\x90\x9D";

struct ValueCase {
    const char* name;
    Note note;
    void (*prepare)(TestWorkspace&); // before Save, or null
    Texts storedItems;               // items stored for the note, sorted
    // For each stored item (same order): frac, price and sttype as stored.
    std::vector<Texts> storedValues;
    const char* ref; // the header's ref as stored, or null to skip
};

void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.name;
}

Article article(std::string code, std::string quantity, std::optional<std::string> lot = std::nullopt)
{
    Article a;
    a.code = std::move(code);
    a.quantity = std::move(quantity);
    a.lot = std::move(lot);
    return a;
}

Note note(std::vector<Article> articles, std::string stay = "S-889")
{
    Note n;
    n.articles = std::move(articles);
    n.stay = std::move(stay);
    return n;
}

class ExactValues : public TransferTest, public testing::WithParamInterface<ValueCase> {
};

TEST_P(ExactValues, StoresWhatTheNoteSays)
{
    const ValueCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    placeDocument("note.xml", "<a/>");

    ASSERT_EQ(save(c.note), "");
    EXPECT_EQ(appendedLines(), Texts{}) << "no error line";
    const std::string id = tables.invoice.asText("id");
    ASSERT_EQ(headerCount(id), 1);

    const auto rows = itemRows(id);
    std::vector<Texts> stored;
    for (const auto& row : rows)
        stored.push_back({row.at(1), row.at(3), row.at(4), row.at(5), row.at(15)});
    std::sort(stored.begin(), stored.end());
    Texts items;
    std::vector<Texts> values;
    for (const Texts& s : stored) {
        items.push_back(s[0]);
        EXPECT_EQ(s[1], s[2]) << "frac and allqty take the same value";
        values.push_back({s[1], s[3], s[4]});
    }
    EXPECT_EQ(items, c.storedItems);
    EXPECT_EQ(values, c.storedValues);
    if (c.ref) {
        EXPECT_EQ(headerRows(id).at(0).at(1), c.ref);
    }
}

const ValueCase kValueCases[] = {
    {"QuantityOutOfRangeDropsOnlyItsLine",
     note({article("PARA500", "340093595583812345"), article("AMOX1G", "5")}), nullptr,
     {"AMOX1G"}, {{"5.0000", "0.1846", ""}}, nullptr},
    {"LargestQuantityStoredExactly",
     note({article("AMOX1G", "922337203685477")}), nullptr,
     {"AMOX1G"}, {{"922337203685477.0000", "0.1846", ""}}, nullptr},
    {"PriceOutOfRangeDropsOnlyItsLine",
     note({article("PARA500", "3"), article("AMOX1G", "5")}),
     [](TestWorkspace& w) { w.execLocal(QStringLiteral("update stock set PRICEA = 1e15 where ITEM = 'PARA500'")); },
     {"AMOX1G"}, {{"5.0000", "0.1846", ""}}, nullptr},
    {"HalfwayQuantitiesRoundAwayFromZero",
     note({article("PARA500", "0.00015"), article("AMOX1G", "0.00145"), article("FURO40", "0.00465"),
           article("ENOX4000", "12.34565")}),
     nullptr,
     {"AMOX1G", "ENOX4000", "FURO40", "PARA500"},
     {{"0.0015", "0.1846", ""}, {"12.3457", "3.1250", ""}, {"0.0047", "0.0312", ""}, {"0.0002", "0.0213", ""}},
     nullptr},
    {"UndefinedBytesInLot",
     note({article("PARA500", "4", "L" + kUndefinedBytes)}), nullptr,
     {"PARA500"}, {{"4.0000", "0.0213", "L" + kUndefinedBytes}}, nullptr},
    {"UndefinedBytesInStay",
     note({article("PARA500", "4")}, "S" + kUndefinedBytes), nullptr,
     {"PARA500"}, {{"4.0000", "0.0213", ""}}, "\x53\x81\x8D\x8F\x90\x9D"},
    {"UndefinedBytesInCode",
     note({article("X" + kUndefinedBytes, "4")}), nullptr,
     {"X" + kUndefinedBytes}, {{"4.0000", "0.0000", ""}}, nullptr},
    {"CodeOf2048CharactersIsLookedUpInFullAndStoredCut",
     note({article("PARA500" + std::string(2041, 'X'), "4")}), nullptr,
     {"PARA500XXXXXXXXXXXXX"}, {{"4.0000", "0.0000", ""}}, nullptr},
    {"CodeOfAMillionCharactersIsLookedUpInFullAndStoredCut",
     note({article("PARA500" + std::string(999993, 'Y'), "4")}), nullptr,
     {"PARA500YYYYYYYYYYYYY"}, {{"4.0000", "0.0000", ""}}, nullptr},
    {"CodeWithTrailingBlanksFindsThePrice",
     note({article("PARA500" + std::string(40000, ' '), "4")}), nullptr,
     {"PARA500             "}, {{"4.0000", "0.0213", ""}}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Notes, ExactValues, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The transfer's delete, inserts and net update run at read committed.
TEST_F(TransferTest, TransferRunsAtReadCommitted)
{
    execLocal(QStringLiteral("create table ISOLATION_SEEN (LEVEL_NAME varchar(30))"));
    execLocal(QStringLiteral("grant insert on ISOLATION_SEEN to public"));
    execLocal(QStringLiteral(
        "create trigger INVOICE_ISOLATION for invoice after insert as begin "
        "insert into ISOLATION_SEEN values (rdb$get_context('SYSTEM', 'ISOLATION_LEVEL')); end"));
    placeDocument("note.xml", "<a/>");
    Note n;
    n.articles = {article("PARA500", "2")};
    ASSERT_EQ(save(n), "");
    const auto rows = queryLocal(QStringLiteral("select LEVEL_NAME from ISOLATION_SEEN"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toString().trimmed(), QStringLiteral("READ COMMITTED"));
}

// A lookup sees a row committed by another connection after the lookups of
// the same note began: read committed, not a snapshot.
TEST_F(TransferTest, LookupsSeeRowsCommittedMeanwhile)
{
    TransactionGuard lookups(db.server, TransactionGuard::Access::ReadOnly);
    db.stock.bindText("myitem", "NEWITEM");
    db.stock.open();
    EXPECT_TRUE(db.stock.isEmpty());
    execLocal(QStringLiteral("insert into stock (ITEM, PRICEA) values ('NEWITEM', 1.5)"));
    db.stock.open();
    ASSERT_FALSE(db.stock.isEmpty());
    EXPECT_DOUBLE_EQ(db.stock.asFloat("PRICEA"), 1.5);
    db.stock.close();
    lookups.commit();
}

} // namespace
