// The header's before-post hook: type, id and site codes, on a real local
// database with the demo sites (TEL -> ID: DRG -> DRG, MSU -> MSU,
// Cardiologie B -> CAR, Urgences -> URG).

#include "import/tests/ImportTestSupport.h"

#include "import/Classification.h"
#include "import/Interpretation.h"

#include <gtest/gtest.h>

namespace {

// The three header fields the hook reads, written as text into SITENAME, TOSITENAME and note.
struct Header {
    std::string sitename;
    std::string tositename;
    std::string note;
};

// The note-level values copied into ProgramValues before each post.
struct NoteValues {
    std::string withdrawal;
    std::string lineId;
    std::string key;
};

// Most cases share this key, and each id expected from it ends with it.
const char* const kKey = "471112";

// What the hook must leave in the header: ftype read as an integer, and id, site and tsite read as
// text, where null reads as "".
struct Outcome {
    int ftype;
    std::string id;
    std::string site;
    std::string tsite;
};

struct ClassCase {
    const char* what;
    Header header;
    NoteValues values;
    Outcome outcome;
};

} // namespace

class ClassificationTest : public ImportTest {
protected:
    // Composes a header with these fields and posts it: the hook runs once.
    void postHeader(const Header& h, const NoteValues& v)
    {
        // These values are set before the post because the hook reads them at post time. In the
        // cases below, the withdrawal code "2" turns a plain issue into type 2.
        values.WithdrawalCode = v.withdrawal;
        values.DeliveryLineId = v.lineId;
        values.DeliveryNoteKey = v.key;
        StagingTable& t = tables.invoice;
        // Closing and opening empties the table, so each case's header is the only record and row
        // 0.
        t.close();
        t.open();
        t.append();
        t.setText("SITENAME", h.sitename);
        t.setText("TOSITENAME", h.tositename);
        t.setText("note", h.note);
        // Zeroed after the setters, so the count covers the post only.
        hookRuns = 0;
        t.post();
    }

    void expectOutcome(const Outcome& o)
    {
        StagingTable& t = tables.invoice;
        EXPECT_EQ(t.asInteger("ftype"), o.ftype);
        EXPECT_EQ(t.asText("id"), o.id);
        EXPECT_EQ(t.asText("site"), o.site);
        EXPECT_EQ(t.asText("tsite"), o.tsite);
    }
};

TEST_F(ClassificationTest, TypeIdAndSiteCodes)
{
    // Blanks around a name are ignored for the site codes and for the issuer's type check, but not
    // for the destination's. "DRG " and " MSU" still look up DRG and MSU while changing the type,
    // and lower-case "drg" finds no site. In the last case the id is cut to its 20-byte field:
    // "SIz" plus "1234567890" plus "98765432112" is 24 bytes, and "SIz12345678909876543" is what
    // stays.
    const std::vector<ClassCase> cases = {
        // DRG issues
        {"DRG to MSU, note 7: transfer", {"DRG", "MSU", "7"}, {"", "", kKey}, {22, "TRz7471112", "DRG", "MSU"}},
        {"DRG with blanks around still DRG", {" DRG ", "MSU", "7"}, {"", "", kKey}, {22, "TRz7471112", "DRG", "MSU"}},
        {"DRG to MSU, other note", {"DRG", "MSU", "3"}, {"", "", kKey}, {1, "SIz3471112", "DRG", "MSU"}},
        {"MSU with a leading blank is not MSU", {"DRG", " MSU", "7"}, {"", "", kKey}, {1, "SIz7471112", "DRG", "MSU"}},
        {"DRG to DRG", {"DRG", "DRG", "5"}, {"", "", kKey}, {1, "SIz5471112", "DRG", "DRG"}},
        {"DRG ignores a withdrawal", {"DRG", "Cardiologie B", "5"}, {"2", "", kKey}, {1, "SIz5471112", "DRG", "CAR"}},
        {"DRG to MSU note 7 with a withdrawal", {"DRG", "MSU", "7"}, {"2", "", kKey}, {22, "TRz7471112", "DRG", "MSU"}},
        {"lower-case drg is another site", {"drg", "MSU", "7"}, {"", "", kKey}, {1, "SIz7471112", "", "MSU"}},
        // other issuers
        {"return to DRG", {"Cardiologie B", "DRG", "5"}, {"", "", kKey}, {2, "RSz5471112", "CAR", "DRG"}},
        {"DRG with a trailing blank is not DRG", {"Cardiologie B", "DRG ", "5"}, {"", "", kKey}, {1, "SIz5471112", "CAR", "DRG"}},
        {"withdrawal True", {"Cardiologie B", "MSU", "5"}, {"2", "", kKey}, {2, "RSz5471112", "CAR", "MSU"}},
        {"withdrawal False", {"Cardiologie B", "MSU", "5"}, {"1", "", kKey}, {1, "SIz5471112", "CAR", "MSU"}},
        {"MSU to DRG with note 7", {"MSU", "DRG", "7"}, {"", "", kKey}, {2, "RSz7471112", "MSU", "DRG"}},
        {"plain issue", {"Urgences", "Cardiologie B", "5"}, {"", "", kKey}, {1, "SIz5471112", "URG", "CAR"}},
        // site 05
        {"type 2 with note 6 gets site 05", {"Cardiologie B", "DRG", "6"}, {"", "", kKey}, {2, "RSz6471112", "05", "DRG"}},
        {"withdrawal with note 6 gets site 05", {"Urgences", "MSU", "6"}, {"2", "", kKey}, {2, "RSz6471112", "05", "MSU"}},
        {"type 1 with note 6 keeps its code", {"DRG", "MSU", "6"}, {"", "", kKey}, {1, "SIz6471112", "DRG", "MSU"}},
        {"type 2 with note 6 and an unknown site", {"Nowhere", "DRG", "6"}, {"", "", kKey}, {2, "RSz6471112", "05", "DRG"}},
        // SIV
        {"note 4 with a line id, type 1", {"DRG", "MSU", "4"}, {"", "L77", kKey}, {1, "SIV4L77", "DRG", "MSU"}},
        {"note 4 with a line id, type 2", {"Cardiologie B", "DRG", "4"}, {"", "L77", kKey}, {2, "SIV4L77", "CAR", "DRG"}},
        {"note 4 without a line id", {"DRG", "MSU", "4"}, {"", "", kKey}, {1, "SIz4471112", "DRG", "MSU"}},
        {"line id with another note", {"DRG", "MSU", "5"}, {"", "L77", kKey}, {1, "SIz5471112", "DRG", "MSU"}},
        // empty and unknown values
        {"empty note", {"Cardiologie B", "Urgences", ""}, {"", "", kKey}, {1, "SIz471112", "CAR", "URG"}},
        {"unknown sites", {"Nowhere", "Elsewhere", "5"}, {"", "", kKey}, {1, "SIz5471112", "", ""}},
        {"empty names", {"", "", "5"}, {"", "", ""}, {1, "SIz5", "", ""}},
        {"id cut to 20", {"DRG", "MSU", "1234567890"}, {"", "", "98765432112"}, {1, "SIz12345678909876543", "DRG", "MSU"}},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        postHeader(c.header, c.values);
        // ASSERT stops at the first case whose post did not run the hook exactly once, since its
        // outcome would prove nothing.
        ASSERT_EQ(hookRuns, 1);
        expectOutcome(c.outcome);
    }
}

TEST_F(ClassificationTest, RunningTheHookTwiceGivesTheSameRecord)
{
    const std::vector<ClassCase> cases = {
        {"transfer", {"DRG", "MSU", "7"}, {"", "", kKey}, {22, "TRz7471112", "DRG", "MSU"}},
        {"return with site 05", {"Cardiologie B", "DRG", "6"}, {"", "", kKey}, {2, "RSz6471112", "05", "DRG"}},
        {"SIV", {"Urgences", "MSU", "4"}, {"2", "L9", kKey}, {2, "SIV4L9", "URG", "MSU"}},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        postHeader(c.header, c.values);
        StagingTable& t = tables.invoice;
        // Snapshots every stored field of the first post, to compare field by field after the hook
        // runs again.
        std::vector<QVariant> first;
        for (int col = 0; col < static_cast<int>(t.fields().size()); ++col)
            first.push_back(t.storedValue(0, col));
        // edit() then post() with nothing assigned still runs the hook, because post does not
        // check whether a field was set.
        t.edit();
        t.post();
        EXPECT_EQ(hookRuns, 2);
        for (int col = 0; col < static_cast<int>(t.fields().size()); ++col)
            EXPECT_EQ(t.storedValue(0, col), first[static_cast<size_t>(col)]) << t.fields()[col].name;
        expectOutcome(c.outcome);
        EXPECT_TRUE(db.Query2.isOpen()) << "Query2 stays open with the last lookup";
    }
}

TEST_F(ClassificationTest, AFailingLookupKeepsTheCodeOfTheLastOneThatSucceeded)
{
    postHeader({"Cardiologie B", "Urgences", "5"}, {"", "", kKey});
    expectOutcome({1, "SIz5471112", "CAR", "URG"});

    // The site table loses a declared column: both lookups now fail.
    db.Session1.close();
    sql("ALTER TABLE allstock DROP STACTIVE");
    StagingTable& t = tables.invoice;
    t.edit();
    t.setText("SITENAME", "Urgences"); // would give URG
    t.setText("TOSITENAME", "DRG");    // type 2 now
    t.post();
    // Type and id follow the new names, while site and tsite keep CAR and URG from the first post
    // instead of becoming empty.
    expectOutcome({2, "RSz5471112", "CAR", "URG"});
}

TEST_F(ClassificationTest, AFailingLookupOnANewHeaderLeavesTheCodesEmptyAndStillNumbers)
{
    sql("ALTER TABLE allstock DROP STACTIVE");
    postHeader({"DRG", "MSU", "7"}, {"", "", kKey});
    StagingTable& t = tables.invoice;
    // On a fresh record a failed lookup leaves both codes null, yet the type and id are still
    // computed.
    EXPECT_TRUE(t.isNull("site"));
    EXPECT_TRUE(t.isNull("tsite"));
    EXPECT_EQ(t.asInteger("ftype"), 22);
    EXPECT_EQ(t.asText("id"), "TRz7471112");

    // Site 05 is applied after the failed lookup.
    postHeader({"Cardiologie B", "DRG", "6"}, {"", "", kKey});
    // tsite reads "" because it is null; site gets 05 even though its lookup failed.
    expectOutcome({2, "RSz6471112", "05", ""});
}

TEST_F(ClassificationTest, ClassifiesTheHeaderOfAnImportedNote)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        Outcome outcome;
    };
    using namespace names;
    // In the SIV case the second Id_ligne_bon_livraison value replaces the first, so the id ends
    // in L-2.
    const std::vector<Case> cases = {
        {"return by withdrawal",
         {"Id_bon_livraison", "815", "Pharmacie", "Urgences", uniteUtf8, "MSU", "Contexte", "3", "Retrait", "True"},
         {2, "RSz38150", "URG", "MSU"}},
        {"withdrawal False",
         {"Id_bon_livraison", "815", "Pharmacie", "Urgences", uniteUtf8, "MSU", "Contexte", "3", "Retrait", "False"},
         {1, "SIz38150", "URG", "MSU"}},
        {"SIV with the last line id",
         {"Id_bon_livraison", "815", "Pharmacie", "DRG", uniteSingle, "Cardiologie B", "Contexte", "4",
          "Id_ligne_bon_livraison", "L-1", "Id_ligne_bon_livraison", "L-2"},
         {1, "SIV4L-2", "DRG", "CAR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(interpret(c.lines), "");
        // Two hook runs match the two posts of invoice that interpretDeliveryNote makes at the end
        // of a note.
        EXPECT_EQ(hookRuns, 2);
        expectOutcome(c.outcome);
    }
}
