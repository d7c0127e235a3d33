// The staging tables' record rules: widths, empty reads, conversions, record
// order, post with its hook, locate, close/open and walking.

#include "core/AppError.h"
#include "import/StagingTable.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Any empty field read as a date gives this day, as the empty-field test checks.
const QDate kDayZero(1899, 12, 30);

// Sets the default locale for one test and puts the previous one back.
class LocaleScope {
public:
    // The current default is copied before it is replaced, so the destructor restores it even when
    // a check in the test throws.
    explicit LocaleScope(const QLocale& locale)
        : m_previous(QLocale())
    {
        QLocale::setDefault(locale);
    }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    // The default locale that was in force when the scope began.
    QLocale m_previous;
};

// Reads one field from every record, from first() until eof(). The table is left at its end, so
// the current record changes.
std::vector<std::string> column(StagingTable& table, const char* field)
{
    std::vector<std::string> out;
    for (table.first(); !table.eof(); table.next())
        out.push_back(table.asText(field));
    return out;
}

// Inserts one `items` record the way the import does.
void insertItem(StagingTable& items, const std::string& code, int line)
{
    // The same steps as the import: insert, assign item and MYLINES, then post.
    items.insert();
    items.setText("item", code);
    items.setInteger("MYLINES", line);
    items.post();
}

} // namespace

TEST(StagingTablesTest, FieldsInDisplayOrderWithTypesAndWidths)
{
    StagingTables tables;
    struct Expected {
        const char* name;
        FieldType type;
        int width;
    };
    const std::vector<Expected> invoice = {
        {"id", FieldType::Text, 20},     {"ref", FieldType::Text, 20},     {"fdate", FieldType::Date, 0},
        {"site", FieldType::Text, 3},    {"ftype", FieldType::Integer, 0}, {"sid", FieldType::Text, 20},
        {"ssid", FieldType::Text, 20},   {"note", FieldType::Text, 100},   {"net", FieldType::Float, 0},
        {"tsite", FieldType::Text, 3},   {"job", FieldType::Integer, 0},   {"fidate", FieldType::Date, 0},
        {"SITENAME", FieldType::Text, 20}, {"TOSITENAME", FieldType::Text, 20},
    };
    const std::vector<Expected> items = {
        {"item", FieldType::Text, 20}, {"sttype", FieldType::Text, 20}, {"qty", FieldType::Float, 0},
        {"PRICE", FieldType::Float, 0}, {"TOTAL", FieldType::Float, 0}, {"MYLINES", FieldType::Integer, 0},
    };
    const auto check = [](const StagingTable& table, const std::vector<Expected>& expected) {
        ASSERT_EQ(table.fields().size(), expected.size()) << table.name();
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(table.fields()[i].name, expected[i].name);
            EXPECT_EQ(table.fields()[i].type, expected[i].type);
            // Only text fields have a width. Other types are listed with 0, and their width is not
            // compared.
            if (expected[i].type == FieldType::Text) {
                EXPECT_EQ(table.fields()[i].width, expected[i].width);
            }
        }
    };
    EXPECT_EQ(tables.invoice.name(), "invoice");
    EXPECT_EQ(tables.items.name(), "items");
    check(tables.invoice, invoice);
    check(tables.items, items);
    // A freshly built table stays closed until open() is called.
    EXPECT_FALSE(tables.invoice.isOpen()) << "closed until the first import";
    EXPECT_FALSE(tables.items.isOpen());
}

TEST(StagingTableTest, TextIsCutToTheFieldWidthWithoutNotice)
{
    struct Case {
        const char* field;
        std::string value;
        std::string stored;
    };
    // Widths are id 20, note 100, site and tsite 3, TOSITENAME 20. A value that is too long is
    // cut, and a shorter or empty one is kept as it is.
    const std::vector<Case> cases = {
        {"id", std::string(25, 'K'), std::string(20, 'K')},
        {"note", std::string(100, 'n') + std::string(20, 'x'), std::string(100, 'n')},
        {"site", "ABCDE", "ABC"},
        {"tsite", "AB", "AB"},
        {"ref", "", ""},
        // Bytes, not characters: a windows-1252 é counts one.
        {"TOSITENAME", "Unit\xE9_h\xE9" "bergement_et_suite", "Unit\xE9_h\xE9" "bergement_et"},
    };
    StagingTables tables;
    StagingTable& t = tables.invoice;
    t.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case posts a record of its own. The posted record stays current, so the read below
        // sees the stored, cut value.
        t.append();
        t.setText(c.field, c.value);
        t.post();
        EXPECT_EQ(t.asText(c.field), c.stored);
        EXPECT_FALSE(t.isNull(c.field)) << "the empty text is stored, not null";
    }
}

TEST(StagingTableTest, EmptyFieldsReadAsEmptyTextZeroOrDayZero)
{
    StagingTables tables;
    StagingTable& t = tables.invoice;
    t.open();
    t.append();
    // The appended record has nothing assigned, so every field reads as null, whatever its type.
    for (const FieldDef& f : t.fields()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(t.isNull(f.name));
        EXPECT_EQ(t.asText(f.name), "");
        EXPECT_EQ(t.asInteger(f.name), 0);
        EXPECT_EQ(t.asFloat(f.name), 0.0);
        EXPECT_EQ(t.asDate(f.name), kDayZero);
    }
    t.setText("site", "X"); // something assigned, so the record is stored
    t.post();
    EXPECT_EQ(t.asText("ref"), "");
    EXPECT_EQ(t.asInteger("job"), 0);
    EXPECT_EQ(t.asDate("fidate"), kDayZero);
    // Row 0, column 1 is ref. A field never assigned is stored as an invalid QVariant, not as an
    // empty string.
    EXPECT_EQ(t.storedValue(0, 1), QVariant()) << "null stays null when stored";
}

TEST(StagingTableTest, CurrencyRoundsToFourDecimalsTiesToEven)
{
    struct Case {
        double value;
        double stored;
    };
    // Exact binary ties (x * 10000 ends in .5) show the tie rule.
    const std::vector<Case> cases = {
        {0.184567, 0.1846}, {0.03125, 0.0312}, {0.09375, 0.0938}, {-0.03125, -0.0312},
        {3.125, 3.125},     {12.0, 12.0},      {0.00004, 0.0},
    };
    StagingTables tables;
    StagingTable& t = tables.items;
    t.open();
    // A single pending insert serves every case; assignments are allowed while it is in Insert
    // state, without a post.
    t.insert();
    for (const Case& c : cases) {
        // The value is rounded as it is stored. For example, 0.09375 is 937.5 ten-thousandths, a
        // tie that goes to the even 938, giving 0.0938, while 0.03125 goes to the even 312, giving
        // 0.0312.
        t.setCurrency("PRICE", c.value);
        EXPECT_DOUBLE_EQ(t.asFloat("PRICE"), c.stored) << c.value;
        // setFloat stores the exact value; asCurrency applies the same rounding only when reading.
        t.setFloat("qty", c.value);
        EXPECT_DOUBLE_EQ(t.asCurrency("qty"), c.stored) << c.value;
        EXPECT_DOUBLE_EQ(t.asFloat("qty"), c.value) << "setFloat keeps the value";
    }
}

TEST(StagingTableTest, QuantityTextUsesTheLocaleDecimalSeparator)
{
    struct Case {
        QLocale::Language language;
        QLocale::Territory territory;
        std::string text;
        bool converts;
        double value;
    };
    const std::vector<Case> cases = {
        {QLocale::French, QLocale::France, "12", true, 12},
        {QLocale::French, QLocale::France, "1,5", true, 1.5},
        {QLocale::French, QLocale::France, "-0,25", true, -0.25},
        {QLocale::French, QLocale::France, "1.5", false, 0},
        {QLocale::English, QLocale::UnitedStates, "1.5", true, 1.5},
        {QLocale::English, QLocale::UnitedStates, "1,5", false, 0},
        {QLocale::English, QLocale::UnitedStates, "1,000", false, 0},
        {QLocale::English, QLocale::UnitedStates, "abc", false, 0},
        {QLocale::English, QLocale::UnitedStates, "12 pcs", false, 0},
        {QLocale::English, QLocale::UnitedStates, "-", false, 0},
        {QLocale::English, QLocale::UnitedStates, "2e3", true, 2000},
    };
    // Each case builds fresh tables under its own default locale, and the scope restores the
    // previous locale at the end of each pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LocaleScope locale(QLocale(c.language, c.territory));
        StagingTables tables;
        StagingTable& t = tables.items;
        t.open();
        t.insert();
        // The preset 7 shows whether a rejected text leaves the field as it was.
        t.setFloat("qty", 7);
        if (c.converts) {
            t.setFloatFromText("qty", c.text);
            EXPECT_DOUBLE_EQ(t.asFloat("qty"), c.value);
        } else {
            // Text the locale cannot read as a number throws: the other locale's decimal
            // separator, a group separator ("1,000"), trailing words, or a lone sign. An exponent
            // such as "2e3" is accepted.
            EXPECT_THROW(t.setFloatFromText("qty", c.text), AppError);
            EXPECT_DOUBLE_EQ(t.asFloat("qty"), 7) << "a failed conversion leaves the field";
        }
    }
}

TEST(StagingTableTest, EmptyQuantityTextMakesTheFieldEmpty)
{
    StagingTables tables;
    StagingTable& t = tables.items;
    t.open();
    t.insert();
    t.setFloat("qty", 7);
    // Empty text clears the field to null instead of failing or storing zero.
    t.setFloatFromText("qty", "");
    EXPECT_TRUE(t.isNull("qty"));
    EXPECT_EQ(t.asFloat("qty"), 0.0);
}

TEST(StagingTableTest, InsertPutsEachNewArticleBeforeTheCurrentOne)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    insertItem(items, "A", 1);
    insertItem(items, "B", 3);
    insertItem(items, "C", 5);
    // Each insert goes before the current record, and each post leaves the new record current, so
    // A, B and C end up in reverse order.
    EXPECT_EQ(column(items, "item"), (std::vector<std::string>{"C", "B", "A"}));

    // With the middle record current, the new one takes its place.
    items.first();
    // From C, the first record, next() moves to B.
    items.next();
    ASSERT_EQ(items.asText("item"), "B");
    insertItem(items, "D", 7);
    EXPECT_EQ(items.asText("item"), "D") << "the posted record is current";
    EXPECT_EQ(column(items, "item"), (std::vector<std::string>{"C", "D", "B", "A"}));
}

TEST(StagingTableTest, AppendGoesAfterTheLastRecord)
{
    StagingTables tables;
    StagingTable& t = tables.invoice;
    t.open();
    for (const char* id : {"1", "2", "3"}) {
        // first() makes the first record current before each append, yet every append still lands
        // after the last record.
        t.first();
        t.append();
        t.setText("id", id);
        t.post();
        EXPECT_EQ(t.asText("id"), id);
    }
    EXPECT_EQ(column(t, "id"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(StagingTableTest, PostRunsTheHookBeforeStoringWithTheRecordStillPending)
{
    StagingTables tables;
    StagingTable& t = tables.invoice;
    std::vector<StagingTable::State> seen;
    t.setBeforePost([&](StagingTable& table) {
        seen.push_back(table.state());
        // The hook can still assign fields, because the table is still in Insert or Edit state
        // while it runs. The value it sets is stored by the same post.
        table.setText("id", "hooked" + std::to_string(seen.size()));
    });
    t.open();
    t.append();
    t.setText("note", "n");
    // Until the post, the appended record is only pending, and the table holds no stored record.
    EXPECT_TRUE(t.isEmpty()) << "not stored before the post";
    t.post();
    EXPECT_EQ(t.state(), StagingTable::State::Browse);
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.asText("id"), "hooked1");
    // Editing the stored record and posting it runs the hook again, so the id becomes hooked2.
    t.edit();
    t.post();
    EXPECT_EQ(t.asText("id"), "hooked2");
    EXPECT_EQ(seen, (std::vector<StagingTable::State>{StagingTable::State::Insert, StagingTable::State::Edit}));

    // A post in browse state does nothing and runs no hook.
    t.post();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(StagingTableTest, AFailingHookLeavesTheRecordPendingAndUnstored)
{
    StagingTables tables;
    StagingTable& t = tables.invoice;
    t.setBeforePost([](StagingTable&) { throw AppError("hook failed"); });
    t.open();
    t.append();
    t.setText("id", "X");
    // The exception from the hook reaches the caller of post. The pending record is kept with its
    // assigned values, and nothing is stored.
    EXPECT_THROW(t.post(), AppError);
    EXPECT_EQ(t.state(), StagingTable::State::Insert);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.asText("id"), "X");
}

TEST(StagingTableTest, EditOnlyChangesStateOnceAndNeedsARecord)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    // An open but empty table has no record to edit, so edit() throws.
    EXPECT_THROW(items.edit(), AppError);
    insertItem(items, "A", 1);
    items.insert();
    items.edit(); // nothing: already inserting
    EXPECT_EQ(items.state(), StagingTable::State::Insert);
}

TEST(StagingTableTest, LocatePostsAnAssignedChangeAndAbandonsAnUnchangedOne)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    int hookRuns = 0;
    items.setBeforePost([&](StagingTable&) { ++hookRuns; });
    items.open();
    insertItem(items, "A", 1);
    insertItem(items, "B", 4);
    // The two setup posts ran the hook, so the count starts again from zero here.
    hookRuns = 0;

    // An edit in which nothing was assigned is abandoned.
    items.edit();
    // locate ends the pending edit before it searches. With nothing assigned, the edit is dropped
    // and no hook runs.
    EXPECT_TRUE(items.locate("MYLINES", 4));
    EXPECT_EQ(items.state(), StagingTable::State::Browse);
    EXPECT_EQ(hookRuns, 0);

    // An edit with an assignment is posted, even when the value is the same.
    items.edit();
    items.setText("sttype", "LOT9");
    // Here sttype was assigned, so locate posts the edit first, which runs the hook once.
    EXPECT_TRUE(items.locate("MYLINES", 4));
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(items.asText("sttype"), "LOT9");

    // An unassigned insert is abandoned: no record added.
    items.insert();
    // The insert had no assignment, so it is dropped rather than posted, and the count stays at
    // two.
    items.locate("MYLINES", 4);
    EXPECT_EQ(items.recordCount(), 2);
}

TEST(StagingTableTest, LocateKeepsTheCurrentMatchElseTakesTheFirstElseStays)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    EXPECT_FALSE(items.locate("MYLINES", 1)) << "an empty table has no match";
    insertItem(items, "A", 1);
    insertItem(items, "B", 2);
    insertItem(items, "C", 2); // stands first: C, B, A
    items.first();
    items.next(); // B, MYLINES 2
    // The current record B already matches, so locate does not move to C, the first match.
    EXPECT_TRUE(items.locate("MYLINES", 2));
    EXPECT_EQ(items.asText("item"), "B") << "the current record matches and stays current";
    // A is the only record with MYLINES 1, so locate moves there.
    EXPECT_TRUE(items.locate("MYLINES", 1));
    EXPECT_EQ(items.asText("item"), "A");
    // From A, which does not match 2, the search starts again from the first record and finds C
    // before B.
    EXPECT_TRUE(items.locate("mylines", 2)) << "field names ignore letter case";
    EXPECT_EQ(items.asText("item"), "C") << "else the first match from the start";
    EXPECT_FALSE(items.locate("MYLINES", 99));
    EXPECT_EQ(items.asText("item"), "C") << "no match: no change";
}

TEST(StagingTableTest, CloseDiscardsEverythingAndOpenGivesAnEmptyTable)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    insertItem(items, "A", 1);
    // This pending insert is discarded by close() along with the stored record, and it is never
    // posted.
    items.insert();
    items.setText("item", "pending");
    items.close();
    EXPECT_FALSE(items.isOpen());
    EXPECT_EQ(items.recordCount(), 0);
    // A closed table refuses any insert, read or locate with AppError, until it is opened again.
    EXPECT_THROW(items.insert(), AppError);
    EXPECT_THROW(items.asText("item"), AppError);
    EXPECT_THROW(items.locate("MYLINES", 1), AppError);
    items.open();
    EXPECT_EQ(items.state(), StagingTable::State::Browse);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_TRUE(items.eof());
    EXPECT_EQ(items.asText("item"), "") << "no current record reads empty";
}

TEST(StagingTableTest, AssigningOutsideInsertOrEditFails)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    insertItem(items, "A", 1);
    try {
        items.setText("item", "B");
        FAIL() << "assignment in browse state accepted";
    } catch (const AppError& e) {
        // The message text is fixed, and the assignment is refused before anything changes.
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
    EXPECT_EQ(items.asText("item"), "A");
}

TEST(StagingTableTest, UnknownFieldFails)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    items.insert();
    try {
        // No items field is called "Code", and the message quotes the name as it was given.
        items.setText("Code", "x");
        FAIL() << "unknown field accepted";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "Field 'Code' not found");
    }
    // Reads of an unknown field fail in the same way as assignments.
    EXPECT_THROW(items.asInteger("nothing"), AppError);
}

TEST(StagingTableTest, FirstAndNextWalkTheRecordsInOrder)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    items.open();
    for (int i = 0; i < 4; ++i)
        insertItem(items, "I" + std::to_string(i), i);
    const int count = items.recordCount();
    ASSERT_EQ(count, 4);
    items.first();
    std::vector<int> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(items.asInteger("MYLINES"));
        // The last next() goes past the final record and sets eof().
        items.next();
    }
    EXPECT_EQ(lines, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(items.eof());
    EXPECT_EQ(items.asInteger("MYLINES"), 0) << "next() past the end stays on the last record";
}

TEST(StagingTableTest, DatesKeepTheCalendarDate)
{
    StagingTables tables;
    StagingTable& t = tables.invoice;
    t.open();
    t.append();
    t.setDate("fidate", QDate(2024, 3, 15));
    // An invalid QDate stores an empty field, not a date.
    t.setDate("fdate", QDate());
    t.post();
    EXPECT_EQ(t.asDate("fidate"), QDate(2024, 3, 15));
    // Row 0, column 11 is fidate, and it is stored as a QDate.
    EXPECT_EQ(t.storedValue(0, 11), QVariant(QDate(2024, 3, 15)));
    EXPECT_TRUE(t.isNull("fdate")) << "an invalid date stores an empty field";
}

TEST(StagingTableTest, StoredValuesForViewsExcludeThePendingRecord)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    int changes = 0;
    // The callback runs once for each open, each post and each close, as the counts below show.
    items.setChangedCallback([&] { ++changes; });
    items.open();
    EXPECT_EQ(changes, 1);
    items.insert();
    // A pending value is not visible to views until it is posted.
    items.setText("item", "A\xE9");
    EXPECT_EQ(items.storedValue(0, 0), QVariant()) << "not yet posted";
    items.post();
    EXPECT_EQ(changes, 2);
    // Text is stored as its raw bytes in a QByteArray, and the windows-1252 E9 is kept as one
    // byte.
    EXPECT_EQ(items.storedValue(0, 0), QVariant(QByteArray("A\xE9")));
    // items has six fields, so column 6 is one past the last; reads outside the stored rows and
    // columns give an invalid QVariant.
    EXPECT_EQ(items.storedValue(0, 6), QVariant()) << "column past the end";
    EXPECT_EQ(items.storedValue(1, 0), QVariant()) << "row past the end";
    items.close();
    EXPECT_EQ(changes, 3);
}
