// Hostile notes at the intake: a note replaced by something that is no
// regular file after it was listed, external entities and DTD subsets that
// try to leave the note's folder from deep inside other external sources,
// hard links, and entity expansion that would take ages. Nothing may block,
// nothing outside the folder may be read, and every such note ends with an
// outcome. Tests assert outcomes, never time (a watchdog only unblocks a hung
// open so that a failure is reported instead of a hang).

#include "core/AppError.h"
#include "core/LineList.h"
#include "intake/DocumentCapture.h"
#include "intake/XmlView.h"
#include "intake/tests/TestFiles.h"
#include "xml/tests/Unblocked.h"
#include "xml/XmlScanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

using intaketest::TempFolder;
using Lines = std::vector<std::string>;

namespace {

void makeFifo(const std::string& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// The failure text of a step, or nullopt when it succeeded.
std::optional<std::string> failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const AppError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// A note swapped for something else between the folder listing and the capture

struct SwapCase {
    const char* name;
    // Puts the replacement at path (the note is gone already).
    std::function<void(const std::string& path, const TempFolder& folder)> replace;
};

std::ostream& operator<<(std::ostream& os, const SwapCase& c) { return os << c.name; }

const SwapCase kSwaps[] = {
    {"Fifo", [](const std::string& path, const TempFolder&) { makeFifo(path); }},
    {"SymbolicLinkToFifo",
     [](const std::string& path, const TempFolder& folder) {
         makeFifo(folder.path() + "/fifo");
         ASSERT_EQ(::symlink((folder.path() + "/fifo").c_str(), path.c_str()), 0);
     }},
    {"SymbolicLinkToDevice",
     [](const std::string& path, const TempFolder&) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
    {"Socket",
     [](const std::string& path, const TempFolder&) {
         // Bound, then closed: the entry stays a socket.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address {};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
     }},
    {"Folder", [](const std::string& path, const TempFolder&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
};

class NoteSwappedAfterListing : public ::testing::TestWithParam<SwapCase> {
protected:
    void SetUp() override
    {
        m_path = m_folder.write("note.xml", "<A><B>x</B></A>");
        ASSERT_EQ(::unlink(m_path.c_str()), 0);
        GetParam().replace(m_path, m_folder);
    }

    std::vector<std::string> fifos() const { return {m_path, m_folder.path() + "/fifo"}; }

    TempFolder m_folder;
    std::string m_path;
};

TEST_P(NoteSwappedAfterListing, CaptureFailsAtOnceAndLeavesTheListAsItWas)
{
    LineList lines;
    DocumentCapture capture(lines);
    lines.append("kept");
    const auto failure =
        unblocked<std::optional<std::string>>([&] { return failureOf([&] { capture.captureDocument(m_path); }); },
                                              fifos());
    EXPECT_EQ(failure, "XML file not found");
    EXPECT_EQ(lines.lines(), Lines{"kept"});
}

TEST_P(NoteSwappedAfterListing, ScannerReadsAnEmptyDocumentAtOnce)
{
    TEasyXmlScanner scanner;
    int parts = 0;
    scanner.OnStartTag = [&](TCustomXmlScanner&, const std::string&, TAttrList&) { ++parts; };
    unblocked<bool>(
        [&] {
            scanner.setFilename(m_path);
            scanner.ScanDocument();
            return true;
        },
        fifos());
    EXPECT_EQ(scanner.Filename(), "");
    EXPECT_EQ(parts, 0);
}

INSTANTIATE_TEST_SUITE_P(Hostile, NoteSwappedAfterListing, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// External sources at any depth stay inside the note's folder
//
//   <root>/outside.ent ("SECRET"), <root>/outside.dtd (declares s)   never read
//   <root>/notes/n6.xml, d6.dtd, x.ent                                the note
//   <root>/notes/inside.ent ("inner"), inside.dtd (declares i)        may be read
//   <root>/notes/fifo                                                 a FIFO
//   <root>/notes/out-link.ent -> ../outside.ent                       a symbolic link out
//   <root>/notes/hard.ent, hard.dtd: hard links to outside.ent, outside.dtd

struct DepthCase {
    const char* name;
    std::string xEnt;     // "{ROOT}" stands for <root>
    std::string expected; // what x.ent's walk gives
};

std::ostream& operator<<(std::ostream& os, const DepthCase& c) { return os << c.name; }

std::string entityIn(const std::string& systemId)
{
    return "<!DOCTYPE q [<!ENTITY z SYSTEM \"" + systemId + "\">]><q>[&z;]</q>";
}

const DepthCase kDepthCases[] = {
    {"SubsetIsFifo", "<!DOCTYPE q SYSTEM \"fifo\"><q>t</q>", "t"},
    {"SubsetUpward", "<!DOCTYPE q SYSTEM \"../outside.dtd\"><q>&s;</q>", "s"},
    {"SubsetHardLink", "<!DOCTYPE q SYSTEM \"hard.dtd\"><q>&s;</q>", "s"},
    {"SubsetInside", "<!DOCTYPE q SYSTEM \"inside.dtd\"><q>&i;</q>", "declared"},
    {"EntityAbsolute", entityIn("{ROOT}/outside.ent"), "[]"},
    {"EntitySystemFile", entityIn("/etc/hostname"), "[]"},
    {"EntityUpward", entityIn("../outside.ent"), "[]"},
    {"EntityLinkOut", entityIn("out-link.ent"), "[]"},
    {"EntityHardLink", entityIn("hard.ent"), "[]"},
    {"EntityFifo", entityIn("fifo"), "[]"},
    {"EntityInside", entityIn("inside.ent"), "[inner]"},
};

class ExternalSourcesAtDepth : public ::testing::TestWithParam<DepthCase> {
protected:
    void SetUp() override
    {
        m_folder.write("outside.ent", "SECRET");
        m_folder.write("outside.dtd", "<!ENTITY s \"SECRET\">");
        m_folder.write("notes/inside.ent", "inner");
        m_folder.write("notes/inside.dtd", "<!ENTITY i \"declared\">");
        makeFifo(notes() + "/fifo");
        ASSERT_EQ(::symlink("../outside.ent", (notes() + "/out-link.ent").c_str()), 0);
        ASSERT_EQ(::link((m_folder.path() + "/outside.ent").c_str(), (notes() + "/hard.ent").c_str()), 0);
        ASSERT_EQ(::link((m_folder.path() + "/outside.dtd").c_str(), (notes() + "/hard.dtd").c_str()), 0);
        std::string xEnt = GetParam().xEnt;
        const auto root = xEnt.find("{ROOT}");
        if (root != std::string::npos)
            xEnt.replace(root, 6, m_folder.path());
        m_folder.write("notes/x.ent", xEnt);
    }

    std::string notes() const { return m_folder.path() + "/notes"; }

    // Captures the note; `v` receives the attribute v of its element a.
    Lines capture(const std::string& note, std::string& v)
    {
        const std::string path = m_folder.write("notes/n6.xml", note);
        return unblocked<Lines>(
            [&] {
                LineList lines;
                DocumentCapture capture(lines);
                TEasyXmlScanner& eee = capture.eee();
                const TStartTagEvent listed = eee.OnStartTag;
                eee.OnStartTag = [&](TCustomXmlScanner& sender, const std::string& name, TAttrList& attributes) {
                    if (name == "a")
                        v = attributes.ValueOf("v");
                    listed(sender, name, attributes);
                };
                capture.captureDocument(path);
                return lines.lines();
            },
            {notes() + "/fifo"});
    }

    TempFolder m_folder;
};

TEST_P(ExternalSourcesAtDepth, InADeclaredDefaultAttribute)
{
    m_folder.write("notes/d6.dtd", "<!ENTITY x SYSTEM \"x.ent\"><!ATTLIST a v CDATA \"&x;\">");
    std::string v;
    const Lines lines = capture("<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"d6.dtd\"><a><b>t</b></a>", v);
    EXPECT_EQ(lines, (Lines{"a", "b", "t"}));
    EXPECT_EQ(v, GetParam().expected);
}

// The XML view refuses an external entity named in an attribute value of the
// note itself (not well-formed), so this one has the scanner walk the note with
// the capture's loader directly.
TEST_P(ExternalSourcesAtDepth, InAnAttributeValue)
{
    const std::string path = m_folder.write("notes/n6.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"x.ent\">]><a v=\"&x;\"/>");
    const std::string v = unblocked<std::string>(
        [&] {
            std::string value;
            TEasyXmlScanner scanner;
            scanner.OnLoadExternal = [&](TCustomXmlScanner&, const std::string& systemId, const std::string&,
                                         const std::string&, std::unique_ptr<TXmlParser>& result) {
                result = loadExternalSource(path, systemId);
            };
            scanner.OnEmptyTag = [&](TCustomXmlScanner&, const std::string&, TAttrList& attributes) {
                value = attributes.ValueOf("v");
            };
            scanner.setFilename(path);
            scanner.ScanDocument();
            return value;
        },
        {notes() + "/fifo"});
    EXPECT_EQ(v, GetParam().expected);
}

TEST_P(ExternalSourcesAtDepth, InText)
{
    std::string v;
    const Lines lines = capture("<!DOCTYPE a [<!ENTITY x SYSTEM \"x.ent\">]><a>&x;</a>", v);
    EXPECT_EQ(lines, (Lines{"a", "q", GetParam().expected}));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ExternalSourcesAtDepth, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hard links

class HardLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder.write("outside.ent", "SECRET");
        m_folder.write("outside.dtd", "<!ENTITY e \"SECRET\">");
        m_folder.write("notes/inside.ent", "inner");
        ASSERT_EQ(::link((m_folder.path() + "/outside.ent").c_str(), (notes() + "/hard.ent").c_str()), 0);
        ASSERT_EQ(::link((m_folder.path() + "/outside.dtd").c_str(), (notes() + "/hard.dtd").c_str()), 0);
    }

    std::string notes() const { return m_folder.path() + "/notes"; }

    Lines capture(const std::string& note) const
    {
        LineList lines;
        DocumentCapture capture(lines);
        capture.captureDocument(m_folder.write("notes/note.xml", note));
        return lines.lines();
    }

    TempFolder m_folder;
};

TEST_F(HardLinks, AreNotReadAsEntityOrSubset)
{
    EXPECT_EQ(capture("<!DOCTYPE a [<!ENTITY e SYSTEM \"hard.ent\">]><a>&e;</a>"), Lines{"a"});
    // The subset is not read, so e stays undeclared and reads as its name.
    EXPECT_EQ(capture("<!DOCTYPE a SYSTEM \"hard.dtd\"><a>&e;</a>"), (Lines{"a", "e"}));
}

TEST_F(HardLinks, LoaderRefusesThemAndReadsSingleLinks)
{
    const std::string note = notes() + "/note.xml";
    EXPECT_EQ(externalSourceInside(note, "hard.ent"), std::nullopt);
    EXPECT_STREQ(loadExternalSource(note, "hard.ent")->DocumentText(), "");
    const auto inside = loadExternalSource(note, "inside.ent");
    EXPECT_STREQ(inside->DocumentText(), "inner");
    EXPECT_EQ(inside->SourcePath(), notes() + "/inside.ent");
}

// ---------------------------------------------------------------------------
// Expansion that would take ages stops the capture with a clear failure

std::string times(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string kMegabyte(1024 * 1024, 'a');

struct ExpansionCase {
    const char* name;
    std::string note;
    std::string entityFile;                 // e.ent beside the note, when not empty
    std::optional<std::string> viewFailure; // nullopt: the view loads it
};

std::ostream& operator<<(std::ostream& os, const ExpansionCase& c) { return os << c.name; }

const ExpansionCase kExpansionCases[] = {
    {"LargeEntityManyTimesInText",
     "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"" + kMegabyte + "\">]><r>" + times("&e;", 100000) + "</r>", "",
     std::nullopt},
    {"LargeEntityManyTimesInAttribute",
     "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"" + kMegabyte + "\">]><r v=\"" + times("&e;", 100000)
         + "\"/>",
     "", std::nullopt},
    {"LargeExternalEntityManyTimesInText",
     "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"e.ent\">]><r>" + times("&e;", 100000) + "</r>",
     kMegabyte, std::nullopt},
    {"BillionLaughs",
     [] {
         std::string doc = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
         for (int level = 1; level <= 9; ++level)
             doc += "<!ENTITY l" + std::to_string(level) + " \"" + times("&l" + std::to_string(level - 1) + ";", 10)
                    + "\">";
         return doc + "]><r>&l9;</r>";
     }(),
     "", std::string("XMLDOM Parsing error 89 on line 1")},
};

class ExpansionBound : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionBound, XmlViewDecidesOrCaptureStopsWithAFailure)
{
    TempFolder folder;
    if (!GetParam().entityFile.empty())
        folder.write("e.ent", GetParam().entityFile);
    const std::string path = folder.write("note.xml", GetParam().note);

    // The view takes each entity as what it is, once.
    const auto viewFailure = GetParam().viewFailure;
    EXPECT_EQ(failureOf([&] { loadXmlView(path); }), viewFailure);

    LineList lines;
    DocumentCapture capture(lines);
    lines.append("kept");
    const auto failure = failureOf([&] { capture.captureDocument(path); });
    if (viewFailure) {
        EXPECT_EQ(failure, viewFailure);
        EXPECT_EQ(lines.lines(), Lines{"kept"});
    } else {
        EXPECT_EQ(failure, DocumentCapture::kExpansionStopped);
        EXPECT_EQ(lines.count(), 0);
        EXPECT_TRUE(capture.eee().Tokenizer().ExpansionStopped());
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, ExpansionBound, ::testing::ValuesIn(kExpansionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExpansionBound, SampleNotesCountNoWork)
{
    LineList lines;
    DocumentCapture capture(lines);
    for (const char* name : {"BL-DRG-240315001.xml", "BL-DRG-240318042.xml", "BL-PUS-240320007.xml"}) {
        capture.captureDocument(std::string(PROJECT_SOURCE_DIR) + "/samples/" + name);
        EXPECT_GT(lines.count(), 10) << name;
        EXPECT_EQ(capture.eee().Tokenizer().ExpansionWork(), 0u) << name;
        EXPECT_FALSE(capture.eee().Tokenizer().ExpansionStopped()) << name;
    }
}

} // namespace
