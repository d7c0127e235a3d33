// The workspace fixture gives each test its own folders and databases, and
// the sample delivery notes name articles, units, sites and lots that the
// demo rows hold.

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace {

using WorkspaceFixture = TestWorkspace;

// Checks what the header promises of a fresh workspace: both folders exist, are empty and lie
// inside root() without a trailing slash, and the single configs row names them and holds the two
// account constants.
TEST_F(WorkspaceFixture, FoldersExistEmptyAndNamedByTheConfiguration)
{
    for (const QString& dir : {intakeDir(), archiveDir()}) {
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
        EXPECT_TRUE(QDir(dir).isEmpty()) << dir.toStdString();
        // Requiring root() plus a slash means the folder is strictly inside root, not a sibling
        // whose path merely begins with the same text.
        EXPECT_TRUE(dir.startsWith(root() + QLatin1Char('/')));
        EXPECT_FALSE(dir.endsWith(QLatin1Char('/')));
    }
    EXPECT_TRUE(QFileInfo(localDbPath()).isFile());
    EXPECT_TRUE(QFileInfo(secondDbPath()).isFile());
    // The second database must be the very file that the alias resolves to, or calls made through
    // the alias would land elsewhere.
    EXPECT_EQ(secondDbPath(), testsupport::secondAliasPath());

    const auto configs = queryLocal(QStringLiteral("select MYLINK, MYDROPBOX, CASHNOLC, SALESNO from configs"));
    // ASSERT rather than EXPECT because configs[0] below would be out of range on an empty result.
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0][0].toString(), intakeDir());
    EXPECT_EQ(configs[0][1].toString(), archiveDir());
    EXPECT_EQ(configs[0][2].toString(), QString::fromLatin1(kCashNoLc));
    EXPECT_EQ(configs[0][3].toString(), QString::fromLatin1(kSalesNo));
    EXPECT_TRUE(secondCalls().empty());
}

TEST_F(WorkspaceFixture, HelpersBindValuesAndReportFailures)
{
    // The accented NOTE value exercises binding of non-ASCII text through "?" and reading it back
    // by the same placeholder route.
    execLocal(QStringLiteral("insert into job(ID, JOB, NOTE) values(?, ?, ?)"),
              {900, QStringLiteral("NEO"), QString::fromUtf8("Néonatalogie")});
    EXPECT_EQ(valueLocal(QStringLiteral("select ID from job where NOTE = ?"), {QString::fromUtf8("Néonatalogie")})
                  .toInt(),
              900);
    // No matching row gives an invalid QVariant, which tells "no row" apart from a row holding 0.
    EXPECT_FALSE(valueLocal(QStringLiteral("select ID from job where NOTE = 'none'")).isValid());
    EXPECT_THROW(execLocal(QStringLiteral("insert into nosuchtable values(1)")), std::runtime_error);
    EXPECT_THROW(queryLocal(QStringLiteral("select nosuchcolumn from job")), std::runtime_error);

    // Three calls, with the same MID sent to both procedures, show that each call is recorded
    // separately and in arrival order.
    execSecond(QStringLiteral("execute procedure DOINVOICE(?)"), {QStringLiteral("A1")});
    execSecond(QStringLiteral("execute procedure DOINVOICE2(?)"), {QStringLiteral("A1")});
    execSecond(QStringLiteral("execute procedure DOINVOICE(?)"), {QStringLiteral("B2")});
    const auto calls = secondCalls();
    ASSERT_EQ(calls.size(), 3u);
    // Indexed in parallel with calls; the size assertion above keeps i within these three rows.
    const char* expected[][2] = {{"DOINVOICE", "A1"}, {"DOINVOICE2", "A1"}, {"DOINVOICE", "B2"}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].procName, QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(calls[i].mid, QString::fromLatin1(expected[i][1]));
        EXPECT_TRUE(calls[i].calledAt.isValid());
    }
}

TEST_F(WorkspaceFixture, CopySampleToIntakeCopiesTheFile)
{
    const QString path = copySampleToIntake(QStringLiteral("BL-DRG-240315001.xml"));
    EXPECT_EQ(path, intakeDir() + QStringLiteral("/BL-DRG-240315001.xml"));
    QFile copy(path);
    QFile original(testsupport::samplesDir() + QStringLiteral("/BL-DRG-240315001.xml"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Compares raw bytes, so any change of encoding or line endings in the copy would fail.
    EXPECT_EQ(copy.readAll(), original.readAll());
    // A sample that does not exist makes the copy throw instead of returning a path.
    EXPECT_THROW(copySampleToIntake(QStringLiteral("no-such-sample.xml")), std::runtime_error);
}

// Changes made in one workspace are gone in the next one.
TEST(Workspace, EachWorkspaceStartsFresh)
{
    // Kept outside the block because first is destroyed at the closing brace, after which root()
    // can no longer be asked.
    QString firstRoot;
    {
        testsupport::Workspace first;
        firstRoot = first.root();
        // One change of each kind: a new invoice row, stock emptied, a recorded second call and a
        // file in intake; every one must be absent from the next workspace.
        first.execLocal(QStringLiteral("insert into invoice(id) values('LEFT')"));
        first.execLocal(QStringLiteral("delete from stock"));
        first.execSecond(QStringLiteral("execute procedure DOINVOICE('LEFT')"));
        // The temporary QFile creates an empty file and closes it when the statement ends.
        QFile(first.intakeDir() + QStringLiteral("/left.xml")).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(QFileInfo::exists(firstRoot));
    testsupport::Workspace second;
    EXPECT_NE(second.root(), firstRoot);
    EXPECT_EQ(second.valueLocal(QStringLiteral("select count(*) from invoice")).toInt(), 0);
    // A non-zero count shows that stock comes again from the template rather than carrying over
    // the deletion above.
    EXPECT_GT(second.valueLocal(QStringLiteral("select count(*) from stock")).toInt(), 0);
    EXPECT_TRUE(second.secondCalls().empty());
    EXPECT_TRUE(QDir(second.intakeDir()).isEmpty());
}

TEST(Workspace, OnlyOneAtATime)
{
    testsupport::Workspace first;
    // The declaration inside EXPECT_THROW constructs the second workspace; it must fail while
    // first is alive.
    EXPECT_THROW(testsupport::Workspace second, std::logic_error);
    // The failed second one must not have disturbed the first.
    EXPECT_EQ(first.valueLocal(QStringLiteral("select count(*) from configs")).toInt(), 1);
    EXPECT_TRUE(QFileInfo(first.secondDbPath()).isFile());
}

// What a delivery note says: the names of all its elements, and the text of
// each element that has text of its own, by element name.
struct Note {
    std::set<QString> elements;
    // A multimap because elements such as Lot repeat once per delivery line.
    std::multimap<QString, QString> values;
};

Note readNote(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QXmlStreamReader xml(&file);
    Note note;
    // Text is attributed to the most recently opened element, which for leaf elements is the
    // element that holds it.
    QString element;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            note.elements.insert(element);
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            note.values.emplace(element, xml.text().toString());
        }
    }
    // The loop also stops at atEnd() after a parse error, so the error is checked only once
    // reading is over.
    if (xml.hasError())
        throw std::runtime_error(path.toStdString() + ": " + xml.errorString().toStdString());
    return note;
}

QStringList sampleFiles()
{
    // Sorted by name, so tests walk the samples in the same order on every run.
    return QDir(testsupport::samplesDir()).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
}

TEST_F(WorkspaceFixture, SamplesAreUtf8AndUseTheRecognisedNames)
{
    const QStringList files = sampleFiles();
    ASSERT_GE(files.size(), 2);
    std::set<QString> seen;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(testsupport::samplesDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // Invalid UTF-8 sequences are replaced while decoding, so re-encoding gives the original
        // bytes back only when the file was valid.
        EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << "not valid UTF-8";
        const Note note = readNote(file.fileName());
        // The names are gathered over all samples, so each recognised name needs to appear in at
        // least one sample, not in every one.
        seen.insert(note.elements.begin(), note.elements.end());
    }
    for (const char* name : {"Id_bon_livraison", "Pharmacie", "Contexte", "Retrait", "Dh_livraison", "Dh_début",
                             "Id_séjour", "Unité_hébergement", "Code_composant_1", "Code_composant_9",
                             "Id_ligne_bon_livraison", "Lot", "Date_péremption", "Quantité_composant_livrée",
                             "Nombre"})
        EXPECT_TRUE(seen.count(QString::fromUtf8(name))) << name << " appears in no sample";
}

// The lookups of an import find their rows for every sample.
TEST_F(WorkspaceFixture, SamplesMatchTheDemoRows)
{
    for (const QString& name : sampleFiles()) {
        SCOPED_TRACE(name.toStdString());
        const auto note = readNote(testsupport::samplesDir() + QLatin1Char('/') + name).values;
        // True when the count query for this value finds at least one row.
        auto has = [&](const QString& sql, const QString& value) {
            return valueLocal(sql, {value}).toInt() > 0;
        };
        for (const char* element : {"Pharmacie", "Unité_hébergement"}) {
            auto [from, to] = note.equal_range(QString::fromUtf8(element));
            // Every sample must carry each of these two elements at least once, or the site lookup
            // below would check nothing.
            ASSERT_NE(from, to) << element;
            for (auto it = from; it != to; ++it)
                EXPECT_TRUE(has(QStringLiteral("select count(*) from allstock where tel = ?"), it->second))
                    << element << " " << it->second.toStdString() << " has no site";
        }
        // A receiving unit must also match a job row by NOTE, besides the allstock row checked
        // above.
        for (auto [it, end] = note.equal_range(QString::fromUtf8("Unité_hébergement")); it != end; ++it)
            EXPECT_TRUE(has(QStringLiteral("select count(*) from job where note = ?"), it->second))
                << it->second.toStdString() << " has no job";
        int codes = 0;
        // Both code forms count toward codes, which is incremented in the loop step for every code
        // found.
        for (const char* element : {"Code_composant_1", "Code_composant_9"})
            for (auto [it, end] = note.equal_range(QString::fromLatin1(element)); it != end; ++it, ++codes)
                EXPECT_TRUE(has(QStringLiteral("select count(*) from stock where item = ?"), it->second))
                    << it->second.toStdString() << " has no price";
        EXPECT_GT(codes, 0);
    }
}

// The lot lookup of the import against the demo rows: a lot alone, and an
// expiry date written DD-MM-YY joined to a lot.
TEST_F(WorkspaceFixture, LotLookupFindsTheDemoLots)
{
    // An empty expected text means no lot matches: MAX over zero rows is NULL, which reads back as
    // an empty string.
    struct Case { const char* pattern; const char* item; const char* expected; };
    const Case cases[] = {
        {"L2301A", "PARA500", "L2301A"},
        {"31-01-25/L2301A", "PARA500", "31-01-25/L2301A"},
        {"A7781", "AMOX1G", ""},
        {"30-06-25/A7781", "AMOX1G", "30-06-25/A7781"},
        {"E40K-2209", "ENOX4000", "E40K-2209"},
        {"F1188", "FURO40", ""},
        {"L2301A", "AMOX1G", ""},
    };
    for (const Case& c : cases) {
        // Without a wildcard the LIKE pattern must match the whole STTYPE, and the ITEM condition
        // ties the lot to one article; the last case has a known lot under the wrong article.
        const auto rows = queryLocal(
            QStringLiteral("SELECT MAX(STTYPE),COUNT(*)  FROM SITES\nWHERE  STTYPE LIKE  ?    AND ITEM=? "),
            {QString::fromLatin1(c.pattern), QString::fromLatin1(c.item)});
        // An aggregate query gives exactly one row even when nothing matches.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].toString(), QString::fromLatin1(c.expected)) << c.pattern << " " << c.item;
    }
}

} // namespace
