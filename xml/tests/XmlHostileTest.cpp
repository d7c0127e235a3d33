// Hostile input: files that are no regular files, external sources met deep
// inside other external sources, and expansion that would cost far more work
// than it hands out. None of these may block, escape the parser's loader or
// run unbounded; the tests assert outcomes, never time (a watchdog only
// unblocks a hung open so that a failure is reported instead of a hang).

#include "xml/tests/TestFiles.h"
#include "xml/tests/Unblocked.h"
#include "xml/XmlParser.h"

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
#include <map>
#include <string>
#include <vector>

namespace {

// Uses EXPECT rather than ASSERT, so a failed mkfifo is recorded and the path is still returned
// for the test to carry on.
std::string makeFifo(const TempDir& dir, const std::string& name)
{
    const std::string path = dir.path() + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

// A bound listening socket; closed (and left as a file-system entry) with the object.
class SocketFile {
public:
    // The address is zeroed first and strncpy copies at most sizeof(sun_path) - 1 bytes, so the
    // path stays terminated even when it is too long for sun_path and is cut. A failed bind is
    // recorded along with the path.
    explicit SocketFile(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        ::listen(m_fd, 1);
    }
    ~SocketFile() { ::close(m_fd); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

private:
    int m_fd = -1;
};

// ---------------------------------------------------------------------------
// Only regular files are read

struct SpecialFileCase {
    const char* name;
    // Makes the entry in dir and returns its path.
    std::function<std::string(const TempDir& dir)> make;
};

std::ostream& operator<<(std::ostream& os, const SpecialFileCase& c) { return os << c.name; }

// Each maker returns a path to an entry that is not a regular file. CharacterDevice ignores dir
// and uses /dev/null. The FIFO and folder rows use the name note.xml, so a load by name cannot
// tell them from a document.
const SpecialFileCase kSpecialFiles[] = {
    {"Fifo", [](const TempDir& dir) { return makeFifo(dir, "note.xml"); }},
    {"SymbolicLinkToFifo",
     [](const TempDir& dir) {
         const std::string fifo = makeFifo(dir, "fifo");
         const std::string link = dir.path() + "/note.xml";
         EXPECT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
         return link;
     }},
    {"CharacterDevice", [](const TempDir&) { return std::string("/dev/null"); }},
    {"Folder",
     [](const TempDir& dir) {
         const std::string folder = dir.path() + "/note.xml";
         EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
         return folder;
     }},
};

class SpecialFiles : public ::testing::TestWithParam<SpecialFileCase> {};

// The parser first holds "<old/>", so the test also checks that a refused load leaves no earlier
// document text or source path behind. unblocked is given both the "fifo" path of the link row and
// the entry's own path, the entries an open could block on.
TEST_P(SpecialFiles, LoadFileGivesFalseAndAnEmptyDocument)
{
    TempDir dir;
    const std::string path = GetParam().make(dir);
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<old/>"));
    const bool loaded = unblocked<bool>([&] { return parser.LoadFile(path); }, {dir.path() + "/fifo", path});
    EXPECT_FALSE(loaded);
    EXPECT_STREQ(parser.DocumentText(), "");
    EXPECT_EQ(parser.SourcePath(), "");
}

TEST_P(SpecialFiles, LoadOpenFileGivesFalse)
{
    TempDir dir;
    const std::string path = GetParam().make(dir);
    // O_NONBLOCK lets the test itself open a FIFO that has no writer without waiting; LoadOpenFile
    // must then refuse the descriptor it is handed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    TXmlParser parser;
    EXPECT_FALSE(parser.LoadOpenFile(fd, path));
    EXPECT_STREQ(parser.DocumentText(), "");
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Hostile, SpecialFiles, ::testing::ValuesIn(kSpecialFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A bound Unix socket sits at note.xml, and loading it must give false.
TEST(SpecialFiles, SocketIsNotRead)
{
    TempDir dir;
    const std::string path = dir.path() + "/note.xml";
    SocketFile socket(path);
    TXmlParser parser;
    EXPECT_FALSE(unblocked<bool>([&] { return parser.LoadFile(path); }, {}));
}

// An external entity or subset that names a FIFO reads as an empty document.
TEST(SpecialFiles, FifoAsExternalEntityOrSubsetReadsAsEmpty)
{
    // The FIFO is named both as the external subset and as entity e. Each reads as empty, so e
    // contributes nothing in the attribute and in the text, and both read "[]". The walk runs
    // under unblocked with the FIFO's path, since opening it is what could block.
    TempDir dir;
    const std::string fifo = makeFifo(dir, "fifo");
    const std::string path = dir.write("note.xml", "<!DOCTYPE a SYSTEM \"fifo\" [<!ENTITY e SYSTEM \"fifo\">]>"
                                                   "<a v=\"[&e;]\">[&e;]</a>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(path));
    const std::string walked = unblocked<std::string>(
        [&] {
            std::string seen;
            parser.Rewind();
            while (parser.NextPart()) {
                if (parser.PartKind() == TPartKind::StartTag)
                    seen += "v=" + parser.PartAttributes().ValueOf("v") + " ";
                if (parser.PartKind() == TPartKind::Text)
                    seen += "t=" + parser.PartText();
            }
            return seen;
        },
        {fifo});
    EXPECT_EQ(walked, "v=[] t=[]");
}

// ---------------------------------------------------------------------------
// Every external source, at any depth, comes from the outer parser's loader

// Serves external sources from memory and records every id asked for.
class RecordingParser : public TXmlParser {
public:
    // Sources are keyed by system id and served from memory, so names such as "fifo" in the nested
    // cases are plain map keys with no file behind them.
    explicit RecordingParser(std::map<std::string, std::string> sources) : m_sources(std::move(sources)) {}

    // Every request is recorded before lookup. An unknown id still returns a parser, one that has
    // loaded nothing, never a null pointer. The public id and the last string argument are
    // ignored.
    std::unique_ptr<TXmlParser> LoadEntitySource(const std::string& SystemId, const std::string&,
                                                 const std::string&) override
    {
        asked.push_back(SystemId);
        auto source = std::make_unique<TXmlParser>();
        const auto found = m_sources.find(SystemId);
        if (found != m_sources.end())
            source->LoadFromBuffer(found->second);
        return source;
    }

    std::vector<std::string> asked;

private:
    std::map<std::string, std::string> m_sources;
};

struct NestedCase {
    const char* name;
    std::string document;
    std::map<std::string, std::string> sources;
    // The system ids the outer parser must be asked for, in order; any nested load that bypasses
    // this override leaves its id off the list.
    std::vector<std::string> asked; // in order
    std::string value;              // the attribute v of a and the texts, in document order
};

std::ostream& operator<<(std::ostream& os, const NestedCase& c) { return os << c.name; }

const std::string kDeclareX = "<!DOCTYPE a [<!ENTITY x SYSTEM \"x.ent\">]>";

// In "EntityOfEntityInDefaultAttribute", v is never written on a; its value "Z" comes from the
// default "&x;", and "t" from the text of b gives "Zt". In "AttributeOfEntityOfEntityInAttribute",
// deep.dtd is three levels down and must still be asked for, even though only the text "x" reaches
// the value.
const NestedCase kNestedCases[] = {
    {"SubsetOfEntityInAttribute", kDeclareX + "<a v=\"&x;\"/>",
     {{"x.ent", "<!DOCTYPE q SYSTEM \"inner.dtd\"><q>t&z;</q>"}, {"inner.dtd", "<!ENTITY z \"Z\">"}},
     {"x.ent", "inner.dtd"}, "tZ"},
    {"EntityOfEntityInAttribute", kDeclareX + "<a v=\"&x;\"/>",
     {{"x.ent", "<!DOCTYPE q [<!ENTITY z SYSTEM \"z.ent\">]><q>&z;</q>"}, {"z.ent", "Z"}},
     {"x.ent", "z.ent"}, "Z"},
    {"EntityOfEntityInDefaultAttribute",
     "<!DOCTYPE a [<!ENTITY x SYSTEM \"x.ent\"><!ATTLIST a v CDATA \"&x;\">]><a><b>t</b></a>",
     {{"x.ent", "<!DOCTYPE q SYSTEM \"fifo\"><q>&z;</q>"}, {"fifo", "<!ENTITY z \"Z\">"}},
     {"x.ent", "fifo"}, "Zt"},
    {"AttributeOfEntityOfEntityInAttribute", kDeclareX + "<a v=\"&x;\"/>",
     {{"x.ent", "<!DOCTYPE q [<!ENTITY y SYSTEM \"y.ent\">]><q w=\"&y;\">x</q>"},
      {"y.ent", "<!DOCTYPE r SYSTEM \"deep.dtd\"><r/>"}},
     {"x.ent", "y.ent", "deep.dtd"}, "x"},
    {"SubsetOfEntityInText", kDeclareX + "<a>&x;</a>",
     {{"x.ent", "<!DOCTYPE q SYSTEM \"inner.dtd\"><q>t&z;</q>"}, {"inner.dtd", "<!ENTITY z \"Z\">"}},
     {"x.ent", "inner.dtd"}, "tZ"},
};

class NestedSources : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedSources, AreAllAskedOfTheOuterParser)
{
    RecordingParser parser(GetParam().sources);
    ASSERT_TRUE(parser.LoadFromBuffer(GetParam().document));
    std::string value;
    parser.Rewind();
    // Collects every text, and v from each start or empty tag named a, in document order.
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::Text)
            value += parser.PartText();
        if (parser.PartName() == "a" && parser.PartKind() != TPartKind::EndTag)
            value += parser.PartAttributes().ValueOf("v");
    }
    EXPECT_EQ(parser.asked, GetParam().asked);
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Hostile, NestedSources, ::testing::ValuesIn(kNestedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Expansion work is bounded

const std::string kMegabyte(1024 * 1024, 'a');

// Reserves the final size once, so the 100000-fold strings are built without regrowth; n = 0 gives
// "".
std::string times(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct WorkCase {
    const char* name;
    std::string document;                      // written as note.xml; "<after/>" ends it
    std::map<std::string, std::string> files;  // written beside it
};

std::ostream& operator<<(std::ostream& os, const WorkCase& c) { return os << c.name; }

const std::string kInternal = "<!DOCTYPE r [<!ENTITY e \"" + kMegabyte + "\">]>";
const std::string kExternal = "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.ent\">]>";

// Every row reaches 100000 expansions of one mebibyte (of references, or of tags taking the
// default), about a hundred thousand mebibytes if expanded in full. The "<after/>" that ends each
// document must never be reached.
const WorkCase kWorkCases[] = {
    {"LargeEntityManyTimesInText", kInternal + "<r>" + times("&e;", 100000) + "</r><after/>", {}},
    {"LargeEntityManyTimesInAttribute", kInternal + "<r v=\"" + times("&e;", 100000) + "\"/><after/>", {}},
    {"LargeEntityOnceInEachOfManyTags", kInternal + "<r>" + times("<t v=\"&e;\"/>", 100000) + "</r><after/>", {}},
    {"LargeExternalEntityManyTimesInText", kExternal + "<r>" + times("&e;", 100000) + "</r><after/>",
     {{"e.ent", kMegabyte}}},
    {"LargeExternalEntityManyTimesInAttribute", kExternal + "<r v=\"" + times("&e;", 100000) + "\"/><after/>",
     {{"e.ent", kMegabyte}}},
    // The subset holds no declaration, so it never counted as produced text.
    {"LargeSubsetWithoutDeclarationsLoadedManyTimes",
     "<!DOCTYPE r [<!ENTITY d \"<!DOCTYPE q SYSTEM 'big.dtd'>\">]><r>" + times("&d;", 100000) + "</r><after/>",
     {{"big.dtd", kMegabyte}}},
    {"LargeDefaultOnManyTags",
     "<!DOCTYPE r [<!ATTLIST t v CDATA \"" + kMegabyte + "\">]><r>" + times("<t/>", 100000) + "</r><after/>", {}},
};

class ExpansionWork : public ::testing::TestWithParam<WorkCase> {};

TEST_P(ExpansionWork, StopsTheWalkAtABound)
{
    TempDir dir;
    for (const auto& [name, bytes] : GetParam().files)
        dir.write(name, bytes);
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(dir.write("note.xml", GetParam().document)));

    // Each walk starts at Rewind and must stop again by itself, so the bound holds on every walk,
    // not only the first.
    for (int walk = 0; walk < 2; ++walk) {
        bool after = false;
        int parts = 0;
        parser.Rewind();
        while (parser.NextPart()) {
            after = after || parser.PartName() == "after";
            ++parts;
        }
        EXPECT_TRUE(parser.ExpansionStopped()) << "walk " << walk;
        EXPECT_FALSE(after) << "walk " << walk;
        // Past the bound by one load at most.
        EXPECT_LE(parser.ExpansionWork(), TXmlParser::ExpansionWorkLimit + kMegabyte.size() + 2);
        EXPECT_FALSE(parser.NextPart()); // and it stays stopped
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, ExpansionWork, ::testing::ValuesIn(kWorkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same references, few enough, are expanded and the walk runs to its end.
TEST(ExpansionWork, FewReferencesRunToTheEnd)
{
    TempDir dir;
    dir.write("e.ent", kMegabyte);
    TXmlParser parser;
    // Three references to the one-mebibyte external file, far below the bound.
    ASSERT_TRUE(parser.LoadFile(dir.write("note.xml", kExternal + "<r>" + times("&e;", 3) + "</r><after/>")));
    std::string text;
    bool after = false;
    parser.Rewind();
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::Text)
            text = parser.PartText();
        after = after || parser.PartName() == "after";
    }
    EXPECT_FALSE(parser.ExpansionStopped());
    EXPECT_TRUE(after);
    EXPECT_EQ(text.size(), 3 * kMegabyte.size());
    // The work counted equals exactly the bytes the three loads produced.
    EXPECT_EQ(parser.ExpansionWork(), 3 * kMegabyte.size());
}

} // namespace
