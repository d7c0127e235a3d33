// The interpretation of a line list into the staging records, run on a real
// local database, with line lists as an operator would type them.

#include "import/tests/ImportTestSupport.h"

#include "core/AppError.h"
#include "core/Database.h"
#include "import/Interpretation.h"

#include <gtest/gtest.h>

using namespace names;

namespace {

// interpret() returns the exception's what(), so a refused note compares equal to this exact text.
const char* const kRefused = "No Id_bon_livraison in the delivery note";

// Appended to a case's lines so that the note has a key and is not refused.
const std::vector<std::string> kKeyLines = {"Id_bon_livraison", "900"};

// The key goes after the case's lines, so its index depends on how many lines come before it; two
// lines before it give the key "900" followed by "2".
std::vector<std::string> withKey(std::vector<std::string> entries)
{
    entries.insert(entries.end(), kKeyLines.begin(), kKeyLines.end());
    return entries;
}

// These lines are not recognised; they only push later lines to a chosen index.
std::vector<std::string> filler(int count)
{
    return std::vector<std::string>(static_cast<size_t>(count), "Filler");
}

} // namespace

// Adds stock, job and SITES rows on top of the workspace's demo rows. Each statement goes through
// sql(), so the job note keeps its single-byte é.
class InterpretationTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // Articles: prices with more than four decimals and an exact tie.
        sql("INSERT INTO stock (ITEM, PRICEA) VALUES ('ART-A', 1.5)");
        sql("INSERT INTO stock (ITEM, PRICEA) VALUES ('ART-B', 2.25)");
        // 0.123456 has more than four decimals. 0.09375 lies exactly halfway between 0.0937 and
        // 0.0938.
        sql("INSERT INTO stock (ITEM, PRICEA) VALUES ('ART-C', 0.123456)");
        sql("INSERT INTO stock (ITEM, PRICEA) VALUES ('ART-TIE', 0.09375)");
        // The first 20 characters of a 25-character code: found only when the
        // code were looked up cut.
        sql("INSERT INTO stock (ITEM, PRICEA) VALUES ('LONGCODE123456789012', 9.99)");
        // A receiving unit with a windows-1252 name.
        sql("INSERT INTO job (ID, JOB, NOTE) VALUES (201, 'REA', 'R\xE9" "animation')");
        // Lots of the test articles.
        sql("INSERT INTO SITES (SITE, ITEM, STTYPE) VALUES ('DRG', 'ART-A', 'LOTA1')");
        // ART-A has two lots, so the pattern LOTA% matches both and the lookup keeps the greatest
        // one, LOTA2.
        sql("INSERT INTO SITES (SITE, ITEM, STTYPE) VALUES ('DRG', 'ART-A', 'LOTA2')");
        // This lot text already carries an expiry prefix. The lot QQ% matches it once the expiry
        // 20250630 is put in front of it.
        sql("INSERT INTO SITES (SITE, ITEM, STTYPE) VALUES ('DRG', 'ART-B', '30-06-25/QQ42')");
        // ART-C's lot is exactly 20 characters long. A 25-character lot whose 20th character is %
        // reaches it.
        sql("INSERT INTO SITES (SITE, ITEM, STTYPE) VALUES ('DRG', 'ART-C', 'ABCDEFGHIJKLMNOPQRS9')");
    }
};

// ------------------------------------------------------------ names and header

TEST_F(InterpretationTest, RecognisesNamesByTheirWholeBytesInTheFormsGiven)
{
    // An expected value of "" means the name was not recognised, or its value was cut or taken as
    // it stands.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Pharmacie", {"Pharmacie", "DRG"}, "SITENAME", "DRG"},
        {"Id_sejour UTF-8", {idSejourUtf8, "S-1"}, "ref", "S-1"},
        {"Id_sejour single-byte", {idSejourSingle, "S-2"}, "ref", "S-2"},
        {"Unite UTF-8", {uniteUtf8, "Cardiologie B"}, "TOSITENAME", "Cardiologie B"},
        {"Unite single-byte", {uniteSingle, "Urgences"}, "TOSITENAME", "Urgences"},
        {"Contexte twice: the second", {"Contexte", "7", "Contexte", "6"}, "note", "6"},
        {"case counts", {"pharmacie", "DRG", "contexte", "7"}, "SITENAME", ""},
        {"case counts for Contexte", {"CONTEXTE", "7"}, "note", ""},
        {"a blank counts", {"Pharmacie ", "DRG", " Contexte", "7"}, "SITENAME", ""},
        {"Id_sejour in another form", {"Id_sejour", "S-3"}, "ref", ""},
        {"value cut to 20", {"Pharmacie", "Pharmacie centrale du CHU"}, "SITENAME", "Pharmacie centrale d"},
        {"Contexte cut to 100", {"Contexte", std::string(120, 'c')}, "note", std::string(100, 'c')},
        {"values are not trimmed", {"Pharmacie", " DRG "}, "SITENAME", " DRG "},
    };
    // Every case runs on the same fixture, and the key is appended so that no case is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(withKey(c.lines)), "");
        EXPECT_EQ(tables.invoice.asText(c.field), c.expected);
        // Each case ends with one header record: a repeated name overwrites the field rather than
        // adding a record.
        EXPECT_EQ(tables.invoice.recordCount(), 1);
    }
}

TEST_F(InterpretationTest, TheValueIsTheNextLineUnlessThatLineIsAnElementName)
{
    // An element without text of its own is followed by the next element's
    // name: that name is read as an empty value and still recognised at its
    // own index.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string sitename;
        std::string ref;
        std::string note;
    };
    // Trace of the second case. Contexte's next line is the name Pharmacie, so note stays empty.
    // That Pharmacie at index 1 is followed by another Pharmacie, and the one at index 2 by the
    // Id_sejour name, so SITENAME is empty. Id_sejour at index 3 then takes R9.
    const std::vector<Case> cases = {
        {"an ordinary value", withKey({"Pharmacie", "DRG"}), "DRG", "", ""},
        {"a recognised name after an empty element", withKey({"Contexte", "Pharmacie", "Pharmacie", idSejourUtf8, "R9"}),
         "", "R9", ""},
        {"a single-byte name", withKey({idSejourUtf8, uniteSingle, uniteSingle, "MSU"}), "", "", ""},
        {"an article code that is not read", withKey({"Pharmacie", "Code_composant_2", "Code_composant_2", "34009"}), "",
         "", ""},
        {"a name that is not recognised stays a value", withKey({"Pharmacie", "Destination"}), "Destination", "", ""},
        {"Nombre is a value", withKey({"Pharmacie", "Nombre"}), "Nombre", "", ""},
        {"the last line's value is past the end", {"Id_bon_livraison", "1", "Pharmacie"}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(c.lines), "");
        EXPECT_EQ(tables.invoice.asText("SITENAME"), c.sitename);
        EXPECT_EQ(tables.invoice.asText("ref"), c.ref);
        EXPECT_EQ(tables.invoice.asText("note"), c.note);
    }
}

// Code_composant_1 meets a name and gets an empty code, so no article is created. Code_composant_2
// is a name that creates no article. The Lot line then has no article to go to.
TEST_F(InterpretationTest, AnEmptyCodeCreatesNoArticleFromTheNextName)
{
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "Code_composant_2", "Code_composant_2", "34009", "Lot", "L1"})), "");
    EXPECT_TRUE(tables.items.isEmpty());
}

TEST_F(InterpretationTest, AnEmptyIdBonLivraisonIsRefusedAndDoesNotTakeTheNextName)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string refusal;
    };
    // The last Id_bon_livraison decides. An empty or blank value refuses the note. In the last
    // case the first key is followed by a name, so it reads empty, and the second key at index 1
    // takes 7.
    const std::vector<Case> cases = {
        {"followed by a name", {"Bon_livraison", "Id_bon_livraison", "Pharmacie", "Pharmacie1"}, kRefused},
        {"at the end", {"Filler", "Id_bon_livraison"}, kRefused},
        {"blank", {"Id_bon_livraison", "  "}, kRefused},
        {"an empty one after a good one", {"Id_bon_livraison", "7", "Id_bon_livraison"}, kRefused},
        {"a good one after an empty one", {"Id_bon_livraison", "Id_bon_livraison", "7"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(interpret(c.lines), c.refusal);
    }
    // A refusal is told apart from other failures by its type.
    setLines({"Pharmacie", "DRG"});
    // The call is made directly, not through interpret(), so that the exception's type can be
    // checked. These lines carry no key.
    EXPECT_THROW(interpretDeliveryNote(lines, db, tables, values), NoteRefused);
}

TEST_F(InterpretationTest, HeaderFieldsThatNoLineSetsStayEmpty)
{
    ASSERT_EQ(interpret(withKey({"Filler"})), "");
    StagingTable& h = tables.invoice;
    EXPECT_EQ(h.asText("ref"), "");
    EXPECT_TRUE(h.isNull("job"));
    // A null job still reads as 0, so isNull is what tells "not set" apart from a job of 0.
    EXPECT_EQ(h.asInteger("job"), 0);
    // A null date reads back as 30 December 1899, not as an invalid QDate.
    EXPECT_EQ(h.asDate("fidate"), QDate(1899, 12, 30));
    EXPECT_TRUE(h.isNull("fdate"));
    EXPECT_TRUE(h.isNull("net"));
    EXPECT_EQ(h.asText("note"), "");
    // sid and ssid are filled even though no line names them.
    EXPECT_EQ(h.asText("sid"), Workspace::kCashNoLc);
    EXPECT_EQ(h.asText("ssid"), Workspace::kSalesNo);
}

TEST_F(InterpretationTest, EmptyLineListGivesOneHeaderPostedTwiceAndIsRefused)
{
    EXPECT_EQ(interpret({}), kRefused);
    // Even though the note is refused, the single header is posted twice: the refusal comes after
    // the records are filled.
    EXPECT_EQ(hookRuns, 2);
    StagingTable& h = tables.invoice;
    EXPECT_EQ(h.recordCount(), 1);
    EXPECT_EQ(h.state(), StagingTable::State::Browse);
    EXPECT_EQ(h.asText("note"), "");
    EXPECT_EQ(h.asText("sid"), Workspace::kCashNoLc);
    EXPECT_EQ(h.asText("ssid"), Workspace::kSalesNo);
    // With an empty key the id is just the prefix.
    EXPECT_EQ(h.asText("id"), "SIz") << "classified with an empty key";
    EXPECT_TRUE(tables.items.isEmpty());
}

TEST_F(InterpretationTest, OpensTheConfigurationWhenItIsClosed)
{
    // Query1 starts closed in the fixture. After the run it is open and sid is filled.
    ASSERT_FALSE(db.Query1.isOpen());
    ASSERT_EQ(interpret(withKey({})), "");
    EXPECT_TRUE(db.Query1.isOpen());
    EXPECT_EQ(tables.invoice.asText("sid"), Workspace::kCashNoLc);
}

// ------------------------------------------------------------ note-level values

TEST_F(InterpretationTest, NoteLevelValues)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string withdrawal;
        std::string lineId;
        std::string key;
    };
    // Twelve fillers put the key line at index 12, so the key becomes "4711" followed by "12".
    std::vector<std::string> key12 = filler(12);
    key12.insert(key12.end(), {"Id_bon_livraison", "4711"});
    const std::vector<Case> cases = {
        {"Retrait True", withKey({"Retrait", "True"}), "2", "", "9002"},
        {"Retrait False", withKey({"Retrait", "False"}), "1", "", "9002"},
        {"Retrait true lower case", withKey({"Retrait", "true"}), "", "", "9002"},
        {"Retrait odd", withKey({"Retrait", "Oui"}), "", "", "9002"},
        {"the last Retrait decides", withKey({"Retrait", "True", "Retrait", "False"}), "1", "", "9004"},
        {"the last line id", withKey({"Id_ligne_bon_livraison", "L1", "Id_ligne_bon_livraison", "L2"}), "", "L2", "9004"},
        {"4711 on line 12", key12, "", "", "471112"},
        {"key value then the index", {"Id_bon_livraison", "A-7", "Id_bon_livraison", "B-8"}, "", "", "B-82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(c.lines), "");
        EXPECT_EQ(values.WithdrawalCode, c.withdrawal);
        EXPECT_EQ(values.DeliveryLineId, c.lineId);
        EXPECT_EQ(values.DeliveryNoteKey, c.key);
    }
}

TEST_F(InterpretationTest, EveryImportStartsWithEmptyNoteLevelValues)
{
    ASSERT_EQ(interpret({"Retrait", "True", "Id_ligne_bon_livraison", "L1", "Id_bon_livraison", "4711"}), "");
    // The key line sits at index 4, so the key is 4711 followed by 4.
    EXPECT_EQ(values.DeliveryNoteKey, "47114");

    // The next note has none of them: it must not inherit the key of the
    // previous one, and without a key of its own it is refused.
    EXPECT_EQ(interpret({"Pharmacie", "DRG", "Code_composant_1", "ART-A"}), kRefused);
    // All three values are cleared at the start of each run, not only when a line sets them.
    EXPECT_EQ(values.WithdrawalCode, "");
    EXPECT_EQ(values.DeliveryLineId, "");
    EXPECT_EQ(values.DeliveryNoteKey, "");
}

TEST_F(InterpretationTest, ANoteWithoutIdBonLivraisonIsRefusedAfterItsRecordsAreFilledAndClassified)
{
    EXPECT_EQ(interpret({"Pharmacie", "DRG", uniteUtf8, "MSU", "Contexte", "7", "Code_composant_1", "ART-A", "Lot",
                         "LX", quantiteUtf8, "Nombre", "3"}),
              kRefused);
    StagingTable& h = tables.invoice;
    EXPECT_EQ(hookRuns, 2);
    EXPECT_EQ(h.state(), StagingTable::State::Browse);
    // The header is classified even though the note is refused: TRz, then the Contexte value 7,
    // then the empty key.
    EXPECT_EQ(h.asText("id"), "TRz7");
    EXPECT_EQ(h.asInteger("ftype"), 22);
    EXPECT_EQ(h.asText("site"), "DRG");
    EXPECT_EQ(h.asText("tsite"), "MSU");
    // 101 is the job row of the unit MSU.
    EXPECT_EQ(h.asInteger("job"), 101);
    StagingTable& items = tables.items;
    EXPECT_EQ(items.state(), StagingTable::State::Browse);
    ASSERT_EQ(items.recordCount(), 1);
    EXPECT_EQ(items.asText("item"), "ART-A");
    EXPECT_EQ(items.asText("sttype"), "LX");
    EXPECT_DOUBLE_EQ(items.asFloat("qty"), 3);
}

// ------------------------------------------------------------ delivery date

TEST_F(InterpretationTest, DeliveryDate)
{
    struct Case {
        const char* what;
        std::string name;
        std::string value;
        QDate fidate; // invalid: today
    };
    // A date is taken only from eight or fourteen digits that form a real calendar day, and its
    // first eight digits give the date. Hyphens, blanks, letters, other lengths and impossible
    // days all leave fidate at today's date.
    const std::vector<Case> cases = {
        {"fourteen digits", "Dh_livraison", "20240315143000", QDate(2024, 3, 15)},
        {"eight digits", "Dh_livraison", "20240315", QDate(2024, 3, 15)},
        {"leap day", "Dh_livraison", "20000229", QDate(2000, 2, 29)},
        {"Dh_debut UTF-8", dhDebutUtf8, "20231201", QDate(2023, 12, 1)},
        {"hyphens", "Dh_livraison", "2024-03-15", QDate()},
        {"empty", "Dh_livraison", "", QDate()},
        {"seven characters", "Dh_livraison", "2024031", QDate()},
        {"31 February", "Dh_livraison", "20240231", QDate()},
        {"29 February of a common year", "Dh_livraison", "20230229", QDate()},
        {"month 13", "Dh_livraison", "20241301", QDate()},
        {"day 00", "Dh_livraison", "20240300", QDate()},
        {"letters", "Dh_livraison", "2024O315", QDate()},
        {"blank in the day", "Dh_livraison", "2024031 ", QDate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDate before = QDate::currentDate();
        ASSERT_EQ(interpret(withKey({c.name, c.value})), "");
        const QDate after = QDate::currentDate();
        StagingTable& h = tables.invoice;
        if (c.fidate.isValid())
            EXPECT_EQ(h.asDate("fidate"), c.fidate);
        else
            EXPECT_TRUE(isToday(h.asDate("fidate"), before, after)) << h.asDate("fidate").toString().toStdString();
        // Once a date name is seen, fdate is today in every case, whatever the value was.
        EXPECT_TRUE(isToday(h.asDate("fdate"), before, after));
    }
}

TEST_F(InterpretationTest, DeliveryDateNamesRecognisedInUtf8OnlyAndTheLastOneCounts)
{
    ASSERT_EQ(interpret(withKey({dhDebutSingle, "20240315"})), "");
    // The single-byte Dh_debut is not recognised. With no recognised date name, both dates stay
    // null rather than today.
    EXPECT_TRUE(tables.invoice.isNull("fidate"));
    EXPECT_TRUE(tables.invoice.isNull("fdate"));

    // Both names write fidate, and the later line wins.
    ASSERT_EQ(interpret(withKey({"Dh_livraison", "20240315", dhDebutUtf8, "20240101"})), "");
    EXPECT_EQ(tables.invoice.asDate("fidate"), QDate(2024, 1, 1));
}

// ------------------------------------------------------------ receiving unit and job

TEST_F(InterpretationTest, JobLookup)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int job;
    };
    // The whole value, blanks included, is matched against the job rows. The windows-1252 value
    // finds row 201 from SetUp. When nothing matches, job is 0, not null.
    const std::vector<Case> cases = {
        {"known unit", {uniteUtf8, "Cardiologie B"}, 102},
        {"single-byte name form", {uniteSingle, "MSU"}, 101},
        {"windows-1252 value", {uniteUtf8, "R\xE9" "animation"}, 201},
        {"unknown unit gives 0", {uniteUtf8, "Nowhere"}, 0},
        {"the whole value, untrimmed", {uniteUtf8, " MSU"}, 0},
        {"the last unit counts", {uniteUtf8, "MSU", uniteSingle, "Urgences"}, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(withKey(c.lines)), "");
        EXPECT_FALSE(tables.invoice.isNull("job"));
        EXPECT_EQ(tables.invoice.asInteger("job"), c.job);
        // The job dataset is closed again after each run.
        EXPECT_FALSE(db.job.isOpen());
    }
}

// ------------------------------------------------------------ articles

TEST_F(InterpretationTest, ArticlesAreStoredNewestFirstWithLinePriceAndCode)
{
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "ART-A", "Code_composant_9", "ART-B", "Filler",
                                 "Code_composant_1", "ART-C"})),
              "");
    StagingTable& items = tables.items;
    // Reading from first() gives the newest article first.
    EXPECT_EQ(items.asText("item"), "ART-C") << "the newest article is current";
    EXPECT_EQ(items.state(), StagingTable::State::Browse);
    EXPECT_EQ(itemsColumn("item"), (std::vector<std::string>{"ART-C", "ART-B", "ART-A"}));
    // MYLINES holds the index of the article's code name line: 0, 2 and 5 here.
    EXPECT_EQ(itemsColumn("MYLINES"), (std::vector<std::string>{"5", "2", "0"}));
    // PRICE is the stock price rounded to four decimals, so 0.123456 becomes 0.1235.
    EXPECT_EQ(itemsColumn("PRICE"), (std::vector<std::string>{"0.1235", "2.25", "1.5"}));
    // itemsColumn left the cursor at the end, so this returns it to the newest article before
    // single fields are read.
    items.first();
    EXPECT_TRUE(items.isNull("qty"));
    EXPECT_TRUE(items.isNull("sttype"));
    EXPECT_TRUE(items.isNull("TOTAL"));
}

TEST_F(InterpretationTest, ArticleCodes)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> items;
        std::vector<std::string> prices;
    };
    // Only Code_composant_1 and Code_composant_9 create articles. Ties round to even at the fourth
    // decimal: 0.09375 goes up to 0.0938 because 7 is odd. An unknown code is still stored, with
    // price 0.
    const std::vector<Case> cases = {
        {"Code_composant_5 is not recognised", {"Code_composant_5", "ART-A"}, {}, {}},
        {"Code_composant_2 is not recognised", {"Code_composant_2", "ART-A"}, {}, {}},
        {"three blanks create no article", {"Code_composant_1", "   "}, {}, {}},
        {"blanks and controls create no article", {"Code_composant_9", " \t\r\n"}, {}, {}},
        {"an unknown code gets price 0", {"Code_composant_1", "NOPE"}, {"NOPE"}, {"0"}},
        {"the code is stored untrimmed", {"Code_composant_1", " ART-A"}, {" ART-A"}, {"0"}},
        {"price tie rounded up to even", {"Code_composant_1", "ART-TIE"}, {"ART-TIE"}, {"0.0938"}},
        {"price tie rounded down to even", {"Code_composant_1", "FURO40"}, {"FURO40"}, {"0.0312"}},
        {"demo price 0.184567", {"Code_composant_1", "AMOX1G"}, {"AMOX1G"}, {"0.1846"}},
        {"a code of 20 is kept whole", {"Code_composant_1", "LONGCODE123456789012"}, {"LONGCODE123456789012"},
         {"9.99"}},
        // The database compares without trailing blanks, so the padded code
        // finds the row; the staging field keeps the first 20 characters.
        {"a code of 25 is stored as its first 20",
         {"Code_composant_1", "LONGCODE123456789012     "},
         {"LONGCODE123456789012"},
         {"9.99"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(withKey(c.lines)), "");
        EXPECT_EQ(itemsColumn("item"), c.items);
        EXPECT_EQ(itemsColumn("PRICE"), c.prices);
        // Articles never add header records.
        EXPECT_EQ(tables.invoice.recordCount(), 1);
    }
}

TEST_F(InterpretationTest, DetailsGoToTheNewestArticle)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> sttype; // newest first
        std::vector<std::string> qty;
    };
    // Lot, expiry and quantity lines go to the article created last, and those that come before
    // any code are dropped. Expected columns are newest first, so in the first case LB sits in the
    // middle, on ART-B.
    const std::vector<Case> cases = {
        {"a lot between B and C is B's",
         {"Code_composant_1", "ART-A", "Code_composant_1", "ART-B", "Lot", "LB", "Code_composant_1", "ART-C"},
         {"", "LB", ""},
         {"", "", ""}},
        {"one element with codes 1 and 9: details go to the second",
         {"Code_composant_1", "ART-A", "Code_composant_9", "ART-B", "Lot", "L9", peremptionUtf8, "20250131",
          quantiteUtf8, "Nombre", "4"},
         {"31-01-25/L9", ""},
         {"4", ""}},
        {"details before any code change nothing",
         {"Lot", "L0", peremptionUtf8, "20250131", quantiteUtf8, "Nombre", "4", "Code_composant_1", "ART-A"},
         {""},
         {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(withKey(c.lines)), "");
        EXPECT_EQ(itemsColumn("sttype"), c.sttype);
        EXPECT_EQ(itemsColumn("qty"), c.qty);
    }
}

// ------------------------------------------------------------ lot and expiry

TEST_F(InterpretationTest, LotAndExpiry)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string sttype;
    };
    // Its 20th character is %, so once the text is cut to 20 it becomes a pattern that matches
    // ART-C's lot.
    const std::string lot25 = std::string("ABCDEFGHIJKLMNOPQRS%") + "ZZZZZ";
    // The lot is looked up among the article's SITES rows. A matching pattern is replaced by the
    // greatest match, and a lot that matches nothing is stored as typed. An eight-character expiry
    // YYYYMMDD is put in front as DD-MM-YY/, so ABCDEFGH gives GH-EF-CD/. A later Lot replaces the
    // whole text, expiry included, and an expiry of any other length is ignored.
    const std::vector<Case> cases = {
        {"a lot without a matching row", {"Code_composant_1", "ART-A", "Lot", "L1"}, "L1"},
        {"a lot pattern replaced by MAX", {"Code_composant_1", "ART-A", "Lot", "LOTA%"}, "LOTA2"},
        {"an exact lot", {"Code_composant_1", "ART-A", "Lot", "LOTA1"}, "LOTA1"},
        {"the lot of another article does not match", {"Code_composant_1", "ART-C", "Lot", "LOTA%"}, "LOTA%"},
        {"a lot of 25 is looked up and stored as its first 20", {"Code_composant_1", "ART-C", "Lot", lot25},
         "ABCDEFGHIJKLMNOPQRS9"},
        {"a lot of 25 without a match is stored cut", {"Code_composant_1", "ART-A", "Lot", std::string(25, 'X')},
         std::string(20, 'X')},
        {"the last lot counts", {"Code_composant_1", "ART-A", "Lot", "L1", "Lot", "L2"}, "L2"},
        {"lot then expiry", {"Code_composant_1", "ART-A", "Lot", "L1", peremptionUtf8, "20250131"}, "31-01-25/L1"},
        {"expiry alone", {"Code_composant_1", "ART-A", peremptionUtf8, "20250131"}, "31-01-25/"},
        {"expiry then lot", {"Code_composant_1", "ART-A", peremptionUtf8, "20250131", "Lot", "LX"}, "LX"},
        {"expiry pattern replaced by MAX", {"Code_composant_1", "ART-B", "Lot", "QQ%", peremptionUtf8, "20250630"},
         "30-06-25/QQ42"},
        {"expiry not eight characters", {"Code_composant_1", "ART-A", "Lot", "L1", peremptionUtf8, "2025013"}, "L1"},
        {"expiry of nine characters", {"Code_composant_1", "ART-A", "Lot", "L1", peremptionUtf8, "202501311"}, "L1"},
        {"expiry in the single-byte form is not recognised",
         {"Code_composant_1", "ART-A", "Lot", "L1", peremptionSingle, "20250131"},
         "L1"},
        {"any eight characters", {"Code_composant_1", "ART-A", "Lot", "L1", peremptionUtf8, "ABCDEFGH"}, "GH-EF-CD/L1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(withKey(c.lines)), "");
        ASSERT_EQ(tables.items.recordCount(), 1);
        EXPECT_EQ(tables.items.asText("sttype"), c.sttype);
        // The lot dataset is closed again after each run.
        EXPECT_FALSE(db.MYLOT.isOpen());
    }
}

// Texts longer than the column they are compared with are looked up as they
// stand and find nothing; both lookups are outside any guard.
TEST_F(InterpretationTest, ACodeOf25IsLookedUpInFullAndStoredCut)
{
    // Its first 20 characters name a stock row: the whole code does not.
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "LONGCODE123456789012ABCDE"})), "");
    EXPECT_EQ(itemsColumn("item"), (std::vector<std::string>{"LONGCODE123456789012"}));
    // The stored item equals the stock row's code, yet the price is 0.
    EXPECT_EQ(itemsColumn("PRICE"), (std::vector<std::string>{"0"}));
}

TEST_F(InterpretationTest, AnExpiryBeforeALotOf20IsCutTo20)
{
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "ART-A", "Lot", std::string(20, 'X'), names::peremptionUtf8,
                                 "20250131"})),
              "");
    // The prefix 31-01-25/ has 9 characters; with 20 X the text has 29, and keeping the first 20
    // leaves 11 X.
    EXPECT_EQ(tables.items.asText("sttype"), "31-01-25/" + std::string(11, 'X'));
}

TEST_F(InterpretationTest, ExpiryBeforeAnyArticleLooksUpAndChangesNothing)
{
    // The expiry comes before any article, and the article created afterwards has no lot.
    ASSERT_EQ(interpret(withKey({peremptionUtf8, "20250131", "Code_composant_1", "ART-A"})), "");
    EXPECT_TRUE(tables.items.isNull("sttype"));
}

// ------------------------------------------------------------ quantity

TEST_F(InterpretationTest, Quantity)
{
    struct Case {
        const char* what;
        std::vector<std::string> tail; // after one article ART-A
        std::string qty;              // "" = empty field
    };
    // The quantity name must be followed by a line that is exactly Nombre, and the number is on
    // the line after that. Text that does not parse keeps the previous quantity, while empty text
    // makes it null.
    const std::vector<Case> cases = {
        {"Nombre then 12", {quantiteUtf8, "Nombre", "12"}, "12"},
        {"single-byte name form", {quantiteSingle, "Nombre", "7"}, "7"},
        {"decimal with the locale separator", {quantiteUtf8, "Nombre", "2.5"}, "2.5"},
        {"not a number leaves qty", {quantiteUtf8, "Nombre", "12", quantiteUtf8, "Nombre", "douze"}, "12"},
        {"empty text empties qty", {quantiteUtf8, "Nombre", "12", quantiteUtf8, "Nombre", ""}, ""},
        {"next line not Nombre", {quantiteUtf8, "Valeur", "12"}, ""},
        {"Nombre in another case", {quantiteUtf8, "nombre", "12"}, ""},
        {"the last quantity counts", {quantiteUtf8, "Nombre", "12", quantiteUtf8, "Nombre", "3"}, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> entries = {"Code_composant_1", "ART-A"};
        entries.insert(entries.end(), c.tail.begin(), c.tail.end());
        ASSERT_EQ(interpret(withKey(entries)), "");
        ASSERT_EQ(tables.items.recordCount(), 1);
        EXPECT_EQ(tables.items.state(), StagingTable::State::Browse);
        EXPECT_EQ(tables.items.asText("qty"), c.qty);
        // An empty expectation stands for a null field, not for an empty string.
        EXPECT_EQ(tables.items.isNull("qty"), c.qty.empty());
    }
}

TEST_F(InterpretationTest, QuantityFollowsTheLocaleDecimalSeparator)
{
    // This overrides SetUp's English locale for this test only; TearDown restores the saved one.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "ART-A", quantiteUtf8, "Nombre", "2,5"})), "");
    EXPECT_DOUBLE_EQ(tables.items.asFloat("qty"), 2.5);
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "ART-A", quantiteUtf8, "Nombre", "2.5"})), "");
    EXPECT_TRUE(tables.items.isNull("qty")) << "'.' is not the French separator";
}

TEST_F(InterpretationTest, AQuantityAsTheLastLineEndsWithThePendingArticlePosted)
{
    // The last change is stored by the closing sequence, not by a locate.
    ASSERT_EQ(interpret({"Id_bon_livraison", "1", "Code_composant_1", "ART-A", quantiteUtf8, "Nombre", "5"}), "");
    EXPECT_EQ(tables.items.state(), StagingTable::State::Browse);
    // The quantity is the last line, so no later element moves off the article. The Browse state
    // and the stored 5.0 show that the closing sequence posted it.
    EXPECT_EQ(tables.items.storedValue(0, 2), QVariant(5.0));
}

// ------------------------------------------------------------ a whole note

TEST_F(InterpretationTest, AWholeNoteAsCaptured)
{
    const std::vector<std::string> note = {
        "Bon_livraison", "Id_bon_livraison", "4711", "Pharmacie", "DRG", "Dh_livraison", "20240315101500",
        uniteUtf8, "Cardiologie B", idSejourUtf8, "S-42", "Contexte", "5", "Retrait", "False",
        "Ligne", "Id_ligne_bon_livraison", "L-1", "Code_composant_1", "PARA500", "Lot", "L2301A",
        peremptionUtf8, "20250131", quantiteUtf8, "Nombre", "12",
        "Ligne", "Id_ligne_bon_livraison", "L-2", "Code_composant_1", "NACL09-100", "Lot", "S0915",
        peremptionUtf8, "20260228", quantiteUtf8, "Nombre", "2.5",
    };
    const QDate before = QDate::currentDate();
    ASSERT_EQ(interpret(note), "");
    const QDate after = QDate::currentDate();
    // The one header is posted twice, as it is in the refused note.
    EXPECT_EQ(hookRuns, 2);

    StagingTable& h = tables.invoice;
    EXPECT_EQ(h.state(), StagingTable::State::Browse);
    // The id is SIz, then the Contexte value 5, then the key 47111: the value 4711 with its name
    // line at index 1.
    EXPECT_EQ(h.asText("id"), "SIz547111");
    EXPECT_EQ(h.asText("ref"), "S-42");
    EXPECT_TRUE(isToday(h.asDate("fdate"), before, after));
    EXPECT_EQ(h.asText("site"), "DRG");
    EXPECT_EQ(h.asInteger("ftype"), 1);
    EXPECT_EQ(h.asText("sid"), Workspace::kCashNoLc);
    EXPECT_EQ(h.asText("ssid"), Workspace::kSalesNo);
    EXPECT_EQ(h.asText("note"), "5");
    EXPECT_TRUE(h.isNull("net"));
    // tsite is CAR for the unit Cardiologie B, while TOSITENAME keeps the text as typed.
    EXPECT_EQ(h.asText("tsite"), "CAR");
    EXPECT_EQ(h.asInteger("job"), 102);
    EXPECT_EQ(h.asDate("fidate"), QDate(2024, 3, 15));
    EXPECT_EQ(h.asText("SITENAME"), "DRG");
    EXPECT_EQ(h.asText("TOSITENAME"), "Cardiologie B");
    EXPECT_EQ(values.DeliveryNoteKey, "47111");
    // The later line id L-2 wins, and Retrait False gives 1.
    EXPECT_EQ(values.DeliveryLineId, "L-2");
    EXPECT_EQ(values.WithdrawalCode, "1");

    StagingTable& items = tables.items;
    EXPECT_EQ(items.asText("item"), "NACL09-100");
    EXPECT_EQ(itemsColumn("item"), (std::vector<std::string>{"NACL09-100", "PARA500"}));
    // Demo rows: both lots exist with their expiry dates.
    EXPECT_EQ(itemsColumn("sttype"), (std::vector<std::string>{"28-02-26/S0915", "31-01-25/L2301A"}));
    EXPECT_EQ(itemsColumn("qty"), (std::vector<std::string>{"2.5", "12"}));
    // Prices come from the demo stock rows, rounded to four decimals.
    EXPECT_EQ(itemsColumn("PRICE"), (std::vector<std::string>{"0.95", "0.0213"}));
    // These are the indices of the two Code_composant_1 lines, 30 and 18.
    EXPECT_EQ(itemsColumn("MYLINES"), (std::vector<std::string>{"30", "18"}));
}

// ------------------------------------------------------------ failures

TEST_F(InterpretationTest, AFailingJobLookupLeavesJobEmptyAndTheImportGoesOn)
{
    // Without PERC the job lookup fails. That failure is absorbed: job stays null rather than 0,
    // and the rest of the note is still read.
    sql("ALTER TABLE job DROP PERC"); // a declared column missing
    ASSERT_EQ(interpret(withKey({uniteUtf8, "Cardiologie B", "Code_composant_1", "ART-A", "Id_ligne_bon_livraison",
                                 "L1"})),
              "");
    StagingTable& h = tables.invoice;
    EXPECT_TRUE(h.isNull("job"));
    EXPECT_EQ(h.asText("TOSITENAME"), "Cardiologie B");
    EXPECT_EQ(h.asText("tsite"), "CAR");
    EXPECT_FALSE(db.job.isOpen());
    EXPECT_EQ(itemsColumn("item"), (std::vector<std::string>{"ART-A"}));
    EXPECT_EQ(values.DeliveryLineId, "L1");
    EXPECT_EQ(hookRuns, 2);
}

TEST_F(InterpretationTest, AFailingLotLookupIsDroppedAndTheImportGoesOn)
{
    // Without SITES the lot lookup fails. That failure is absorbed, the lot stays unset, and the
    // walk goes on to the line id.
    sql("DROP TABLE SITES");
    ASSERT_EQ(interpret(withKey({"Code_composant_1", "ART-A", "Lot", "L1", "Id_ligne_bon_livraison", "L1"})), "");
    EXPECT_TRUE(tables.items.isNull("sttype")) << "the failure came before the lot was set";
    EXPECT_EQ(values.DeliveryLineId, "L1");
}

// Describes one database failure that ends the interpretation: the statement that breaks the
// database, the lines to read, the site name set before the failure, and the number of articles
// created by then.
struct UnguardedCase {
    const char* name;
    const char* breakage;
    std::vector<std::string> lines;
    std::string sitename; // filled before the failure
    int articles;
};

// Runs on the same rows as InterpretationTest, once per UnguardedCase.
class UnguardedFailureTest : public InterpretationTest, public ::testing::WithParamInterface<UnguardedCase> {
};

TEST_P(UnguardedFailureTest, EndsTheImportWithItsMessageAndLeavesTheRecords)
{
    const UnguardedCase& c = GetParam();
    sql(c.breakage);
    setLines(withKey(c.lines));
    std::string failure;
    // Only DbError is caught, so a failure of any other type fails the test outright.
    try {
        interpretDeliveryNote(lines, db, tables, values);
    } catch (const DbError& e) {
        failure = e.what();
    }
    EXPECT_FALSE(failure.empty()) << "the database's failure leaves the import";
    // The hook never ran and the header is still in Insert: the failure left before the closing
    // sequence posted anything.
    EXPECT_EQ(hookRuns, 0) << "the closing sequence did not run";
    EXPECT_EQ(tables.invoice.state(), StagingTable::State::Insert) << "the header stays as composed";
    EXPECT_EQ(tables.invoice.asText("SITENAME"), c.sitename);
    EXPECT_EQ(tables.items.recordCount(), c.articles);
    // The line id and the key come after the failing line, so they stay empty.
    EXPECT_EQ(values.DeliveryLineId, "") << "the walk stopped at the failure";
    EXPECT_EQ(values.DeliveryNoteKey, "");
}

// In the stock cases the failure comes at Code_composant_1, before any article exists; the blank
// code fails too, because the stock lookup runs for it as well. In the first case the second
// Pharmacie is never reached, so SITENAME stays DRG. In the expiry case the article and the site
// come first, then the expiry lookup fails on the dropped SITES, leaving one article.
INSTANTIATE_TEST_SUITE_P(
    Import, UnguardedFailureTest,
    ::testing::Values(
        UnguardedCase{"StockUnreachable", "DROP TABLE stock",
                      {"Pharmacie", "DRG", "Code_composant_1", "ART-A", "Id_ligne_bon_livraison", "L1", "Pharmacie",
                       "MSU"},
                      "DRG", 0},
        UnguardedCase{"StockLookedUpForABlankCodeToo", "DROP TABLE stock",
                      {"Pharmacie", "DRG", "Code_composant_1", "   ", "Id_ligne_bon_livraison", "L1"}, "DRG", 0},
        UnguardedCase{"StockDeclaredColumnMissing", "ALTER TABLE stock DROP PRICEB",
                      {"Pharmacie", "DRG", "Code_composant_1", "ART-A", "Id_ligne_bon_livraison", "L1"}, "DRG", 0},
        UnguardedCase{"ExpiryLookupNotGuarded", "DROP TABLE SITES",
                      {"Code_composant_1", "ART-A", "Pharmacie", "DRG", "Date_p\xC3\xA9remption", "20250131",
                       "Id_ligne_bon_livraison", "L1"},
                      "DRG", 1}),
    [](const ::testing::TestParamInfo<UnguardedCase>& info) { return std::string(info.param.name); });
