// Document intake: what the capture puts into the line list, Open with a
// rejected file, and where external entities and DTD subsets may come from.

#include "core/AppError.h"
#include "intake/DocumentCapture.h"
#include "app/Form1Core.h"
#include "core/LineList.h"
#include "intake/tests/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using intaketest::TempFolder;
using Lines = std::vector<std::string>;

namespace {

// A fresh LineList is used for each call, so entries from earlier captures never mix in; the
// caller gets a copy of the entries.
Lines capture(const std::string& path)
{
    LineList lines;
    DocumentCapture capture(lines);
    capture.captureDocument(path);
    return lines.lines();
}

// name becomes the test-name suffix, document is the exact text written to note.xml, and expected
// is the line list in order.
struct CaptureCase {
    const char* name;
    std::string document;
    Lines expected;
};

// The rules these cases fix: start-tag names and non-blank contents appear in document order. An
// empty-element tag adds nothing, while a start and end pair adds its name even with no content or
// only blanks. Blank-only text is dropped, CDATA is kept verbatim (an empty one gives an empty
// entry), and references are resolved. Declarations, comments, processing instructions and DOCTYPE
// add nothing, and long content stays one entry.
const CaptureCase kCaptureCases[] = {
    {"ExampleNote", "<A><B>x</B><C/><D> </D><E>y z</E></A>", {"A", "B", "x", "D", "E", "y z"}},
    {"LotEmptyElementTag", "<Ligne><Lot/><Nombre>4</Nombre></Ligne>", {"Ligne", "Nombre", "4"}},
    {"LotStartAndEndTag", "<Ligne><Lot></Lot><Nombre>4</Nombre></Ligne>", {"Ligne", "Lot", "Nombre", "4"}},
    {"LotBlanks", "<Ligne><Lot>  \t </Lot><Nombre>4</Nombre></Ligne>", {"Ligne", "Lot", "Nombre", "4"}},
    {"CdataWithLineBreaks", "<M><![CDATA[first line\r\n  second & <third>\n]]></M>",
     {"M", "first line\r\n  second & <third>\n"}},
    {"EmptyCdata", "<M><![CDATA[]]></M>", {"M", ""}},
    {"Utf8NamesKeepBytesContentsBecomeWindows1252",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Unit\xC3\xA9_h\xC3\xA9" "bergement>P\xC3\xA9" "diatrie \xE2\x82\xAC"
     "</Unit\xC3\xA9_h\xC3\xA9" "bergement>",
     {"Unit\xC3\xA9_h\xC3\xA9" "bergement", "P\xE9" "diatrie \x80"}},
    {"Windows1252Document", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Unit\xE9>P\xE9" "diatrie</Unit\xE9>",
     {"Unit\xE9", "P\xE9" "diatrie"}},
    {"ReferencesResolved", "<a>x &amp; y &#233; &lt;</a>", {"a", "x & y \xE9 <"}},
    {"DeclarationCommentPiDoctypeAddNothing",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<!-- note -->\n<?pi data?>\n<a>t</a>", {"a", "t"}},
    {"LongContentIsOneEntry", "<a>" + std::string(5000, 'x') + "</a>", {"a", std::string(5000, 'x')}},
};

class CaptureCases : public ::testing::TestWithParam<CaptureCase> {
};

TEST_P(CaptureCases, LineListHoldsStartTagNamesAndContentsInOrder)
{
    TempFolder folder;
    // Each case is written as note.xml into its own temporary folder.
    EXPECT_EQ(capture(folder.write("note.xml", GetParam().document)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, CaptureCases, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentCapture, SampleNoteStartsWithItsRootAndId)
{
    const Lines lines = capture(std::string(PROJECT_SOURCE_DIR) + "/samples/BL-DRG-240315001.xml");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"Bon_livraison", "Id_bon_livraison", "240315001", "Pharmacie"}));
}

// A rejected document must leave earlier entries alone, so the capture cannot clear the list
// before the document is accepted.
TEST(DocumentCapture, RejectedFileLeavesTheListAsItWas)
{
    TempFolder folder;
    LineList lines;
    DocumentCapture capture(lines);
    lines.append("kept");
    EXPECT_THROW(capture.captureDocument(folder.write("bad.xml", "<a>")), AppError);
    EXPECT_EQ(lines.lines(), Lines{"kept"});
}

// Open, as the window runs it after its dialog.
class Open : public ::testing::Test {
protected:
    // m_folder is declared before m_core, so it already exists when m_core is built with its path.
    TempFolder m_folder;
    Form1Core m_core{m_folder.path()};
};

// Open differs from a bare capture: a rejected file empties the list, but CurrentFilePath stays at
// the last file that was accepted.
TEST_F(Open, RejectedFileEmptiesTheListAndKeepsTheCurrentFile)
{
    const std::string good = m_folder.write("good.xml", "<A><B>x</B></A>");
    const std::string bad = m_folder.write("bad.xml", "<A>\n<B>x</A>");
    m_core.RzBitBtn2Click(good);
    ASSERT_EQ(m_core.lines().lines(), (Lines{"A", "B", "x"}));

    try {
        m_core.RzBitBtn2Click(bad);
        FAIL() << "the malformed file was accepted";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "XMLDOM Parsing error 76 on line 2");
    }
    EXPECT_EQ(m_core.lines().count(), 0);
    EXPECT_EQ(m_core.values().CurrentFilePath, good);

    // A missing file reports its own message and also leaves the current file unchanged.
    try {
        m_core.RzBitBtn2Click(m_folder.path() + "/gone.xml");
        FAIL() << "a missing file was accepted";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "XML file not found");
    }
    EXPECT_EQ(m_core.values().CurrentFilePath, good);
}

// Reopening the same file replaces the list instead of appending to it, so a line added in between
// disappears.
TEST_F(Open, SameFileTwiceGivesTheSameList)
{
    const std::string path = std::string(PROJECT_SOURCE_DIR) + "/samples/BL-PUS-240320007.xml";
    m_core.RzBitBtn2Click(path);
    const Lines first = m_core.lines().lines();
    ASSERT_GT(first.size(), 10u);
    m_core.lines().append(" Error To Transfer To Halcyon inv no : 1");
    m_core.RzBitBtn2Click(path);
    EXPECT_EQ(m_core.lines().lines(), first);
    EXPECT_EQ(m_core.values().CurrentFilePath, path);
}

TEST_F(Open, CancelledChangesNothing)
{
    const std::string path = m_folder.write("good.xml", "<A>x</A>");
    m_core.RzBitBtn2Click(path);
    // std::nullopt stands for the dialog being cancelled: the list and the current file stay as
    // they were.
    m_core.RzBitBtn2Click(std::nullopt);
    EXPECT_EQ(m_core.lines().lines(), (Lines{"A", "x"}));
    EXPECT_EQ(m_core.values().CurrentFilePath, path);
}

// External entities and DTD subsets: the layout is
//   <root>/outside.ent, <root>/outside.dtd        (must never be read)
//   <root>/notes/note.xml                         (the document)
//   <root>/notes/inside.ent, inside.dtd, sub/deeper.ent
//   <root>/notes/out-link.ent -> ../outside.ent, in-link.ent -> inside.ent
class ExternalSources : public ::testing::Test {
protected:
    // The symbolic links test resolution: out-link.ent leads outside notes, in-link.ent stays
    // inside, and "up" points to the parent, so any path through it leaves the folder.
    void SetUp() override
    {
        m_folder.write("outside.ent", "SECRET");
        m_folder.write("outside.dtd", "<!ENTITY e \"SECRET\">");
        m_folder.write("notes/inside.ent", "inner");
        m_folder.write("notes/inside.dtd", "<!ENTITY e \"declared\">");
        m_folder.write("notes/sub/deeper.ent", "deeper");
        ASSERT_EQ(::symlink("../outside.ent", (notes() + "/out-link.ent").c_str()), 0);
        ASSERT_EQ(::symlink("inside.ent", (notes() + "/in-link.ent").c_str()), 0);
        ASSERT_EQ(::symlink("..", (notes() + "/up").c_str()), 0);
    }

    std::string notes() const { return m_folder.path() + "/notes"; }

    // e is declared in the internal subset as an external entity with the given system id and used
    // as the root's content. note.xml is rewritten on every call, so loop iterations reuse one
    // path.
    Lines captureWithEntity(const std::string& systemId) const
    {
        return capture(m_folder.write("notes/note.xml",
                                      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + systemId + "\">]>\n<a>&e;</a>"));
    }

    // Here e is declared only in the external subset. If that subset is not read, &e; has no
    // declaration.
    Lines captureWithDtd(const std::string& systemId) const
    {
        return capture(m_folder.write("notes/note.xml", "<!DOCTYPE a SYSTEM \"" + systemId + "\">\n<a>&e;</a>"));
    }

    TempFolder m_folder;
};

TEST_F(ExternalSources, EntityInsideTheDocumentsFolderIsExpanded)
{
    // Allowed forms: a plain name, a subfolder, a ".." that stays inside, a backslash separator, a
    // link that resolves inside, and "./". The expected text is chosen by whether the id names
    // deeper.ent.
    for (const char* raw : {"inside.ent", "sub/deeper.ent", "sub/../inside.ent", "sub\\deeper.ent", "in-link.ent",
                            "./inside.ent"}) {
        const std::string id = raw;
        const std::string expected = id.find("deeper") != std::string::npos ? "deeper" : "inner";
        EXPECT_EQ(captureWithEntity(id), (Lines{"a", expected})) << id;
    }
}

TEST_F(ExternalSources, EntityOutsideTheDocumentsFolderIsNotRead)
{
    // Each refused source expands to nothing, leaving only the root name. The list covers an
    // absolute path, upward paths in both separators, a link out, a path through "up", a missing
    // file, a folder, a system file and a file URL.
    for (const std::string& id : {m_folder.path() + "/outside.ent", std::string("../outside.ent"),
                                 std::string("sub/../../outside.ent"), std::string("..\\outside.ent"),
                                 std::string("out-link.ent"), std::string("up/outside.ent"), std::string("missing.ent"),
                                 std::string("sub"), std::string("/etc/hostname"), std::string("file:///etc/hostname")}) {
        EXPECT_EQ(captureWithEntity(id), Lines{"a"}) << id;
    }
}

TEST_F(ExternalSources, DtdSubsetOnlyFromInsideTheDocumentsFolder)
{
    // The allowed subset declares e, so &e; expands to its declared text.
    EXPECT_EQ(captureWithDtd("inside.dtd"), (Lines{"a", "declared"}));
    // Not read: the entity stays undeclared and reads as its name.
    EXPECT_EQ(captureWithDtd("../outside.dtd"), (Lines{"a", "e"}));
    EXPECT_EQ(captureWithDtd(m_folder.path() + "/outside.dtd"), (Lines{"a", "e"}));
}

TEST_F(ExternalSources, ResolvedPathOfAnAllowedSource)
{
    const std::string document = notes() + "/note.xml";
    // externalSourceInside returns the resolved path, with links followed, of an allowed source,
    // or nullopt. An empty id, a drive-letter form and a UNC form are all refused.
    EXPECT_EQ(externalSourceInside(document, "in-link.ent"), notes() + "/inside.ent");
    EXPECT_EQ(externalSourceInside(document, "sub/deeper.ent"), notes() + "/sub/deeper.ent");
    EXPECT_EQ(externalSourceInside(document, ""), std::nullopt);
    EXPECT_EQ(externalSourceInside(document, "C:inside.ent"), std::nullopt);
    EXPECT_EQ(externalSourceInside(document, "\\\\server\\share\\inside.ent"), std::nullopt);
}

} // namespace
