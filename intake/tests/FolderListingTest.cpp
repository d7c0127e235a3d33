// The folder listing of a polling pass on this platform: the "*.XML"
// pattern, the order, and the attribute bits of each kind of entry.

#include "intake/FolderListing.h"
#include "intake/tests/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace folderlisting;
using intaketest::TempFolder;

namespace {

// matchesPattern is the expected "*.XML" pattern result; hasExtension is the expected
// hasXmlExtension result.
struct NameCase {
    const char* name;
    bool matchesPattern;
    bool hasExtension;
};

// The pattern ignores the case of "xml", while the extension check accepts only lowercase ".xml".
// ".xml" alone qualifies, and anything after "xml" or a non-ASCII byte before it fails both
// checks.
const NameCase kNameCases[] = {
    {"note.xml", true, true},    {"note.XML", true, false},   {"note.Xml", true, false},
    {".xml", true, true},        {"a.b.xml", true, true},     {"note.xml.bak", false, false},
    {"note.xmlx", false, false}, {"notexml", false, false},   {"xml", false, false},
    {"note.xm", false, false},   {"note.\xC9xml", false, false},
};

TEST(FolderListing, PatternAndExtension)
{
    for (const auto& c : kNameCases) {
        EXPECT_EQ(matchesXmlPattern(c.name), c.matchesPattern) << c.name;
        EXPECT_EQ(hasXmlExtension(c.name), c.hasExtension) << c.name;
    }
}

// Only names matching the pattern are listed, so c.txt and z.xml.part are dropped. Sorting is by
// raw bytes: uppercase, then underscore, then lowercase, then the name beginning with a multibyte
// character.
TEST(FolderListing, MatchingEntriesSortedByNameInByteOrder)
{
    TempFolder folder;
    for (const char* name : {"b.xml", "B.XML", "a.Xml", "\xC3\xA9.xml", "_.xml", "c.txt", "z.xml.part", "A.xml"})
        folder.write(name, "<a/>");
    const auto entries = listEntries(folder.path());
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.xml", "B.XML", "_.xml", "a.Xml", "b.xml", "\xC3\xA9.xml"}));
}

// An existing folder with no matching entry gives nullopt, just as a missing folder does, not an
// empty list.
TEST(FolderListing, NothingForAMissingFolderOrNoMatch)
{
    TempFolder folder;
    EXPECT_FALSE(listEntries(folder.path() + "/missing").has_value());
    EXPECT_FALSE(listEntries(folder.path()).has_value());
    folder.write("note.txt", "x");
    EXPECT_FALSE(listEntries(folder.path()).has_value());
}

// Returns the attribute bits of the named entry. A name that was not listed records a failure and
// returns 0.
unsigned attributesOf(const std::vector<Entry>& entries, const std::string& name)
{
    for (const auto& e : entries) {
        if (e.name == name)
            return e.attributes;
    }
    ADD_FAILURE() << name << " not listed";
    return 0;
}

TEST(FolderListing, AttributesOfEachKindOfEntry)
{
    TempFolder folder;
    const std::string regular = folder.write("regular.xml", "<a/>");
    folder.write(".hidden.xml", "<a/>");
    const std::string readOnly = folder.write("readonly.xml", "<a/>");
    ::chmod(readOnly.c_str(), 0444);
    folder.makeFolder("folder.xml");
    const std::string fifo = folder.path() + "/fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = folder.path() + "/link.xml";
    ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);

    const std::string socketPath = folder.path() + "/socket.xml";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero. address is zero-initialised, so
    // copying just the characters leaves the terminator in place.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind creates the socket's entry in the folder, so the listing has one to report.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto entries = listEntries(folder.path());
    ::close(sock);
    ASSERT_TRUE(entries.has_value());
    // Seven entries: every kind is listed, including the FIFO, the link and the socket; telling
    // them apart is left to the attribute bits.
    EXPECT_EQ(entries->size(), 7u);

    // A regular file gets kArchive alone; a leading dot adds kHidden.
    EXPECT_EQ(attributesOf(*entries, "regular.xml"), kArchive);
    EXPECT_EQ(attributesOf(*entries, ".hidden.xml"), kArchive | kHidden);
    // Whoever may write anyway (root) sees no read-only bit.
    EXPECT_EQ(attributesOf(*entries, "readonly.xml"), ::geteuid() == 0 ? kArchive : kArchive | kReadOnly);
    // A folder gets kDirectory and no kArchive.
    EXPECT_EQ(attributesOf(*entries, "folder.xml"), kDirectory);
    for (const char* other : {"fifo.xml", "link.xml", "socket.xml"}) {
        const unsigned attributes = attributesOf(*entries, other);
        // The FIFO, the symbolic link (even to a regular file) and the socket each carry a bit
        // outside kAttributeMask, which a pass uses to skip them.
        EXPECT_NE(attributes & ~kAttributeMask, 0u) << other << " must be passed over";
    }
    // What a pass lets through.
    for (const char* passing : {"regular.xml", ".hidden.xml", "readonly.xml", "folder.xml"})
        EXPECT_EQ(attributesOf(*entries, passing) & ~kAttributeMask, 0u) << passing;
}

// ------------------------------------------------------------ note files

TEST(NoteFile, Utf16IsToldByItsFirstTwoBytes)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool utf16;
    };
    // UTF-16 is recognised by a byte-order mark in either byte order, or by ASCII stored as UTF-16
    // without a mark, where one of the first two bytes is zero. UTF-8 with or without its mark,
    // windows-1252, one byte and an empty file are not UTF-16.
    const Case cases[] = {
        {"little-endian mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
        {"big-endian mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), true},
        {"little-endian without a mark", std::string("<\0a\0/\0>\0", 8), true},
        {"big-endian without a mark", std::string("\0<\0a\0/\0>", 8), true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF<a/>", false},
        {"UTF-8", "<?xml version=\"1.0\"?><a/>", false},
        {"windows-1252", "<Unit\xE9/>", false},
        {"one byte", "<", false},
        {"empty", "", false},
    };
    TempFolder folder;
    // The same note.xml is rewritten for each case.
    for (const Case& c : cases)
        EXPECT_EQ(notefile::looksLikeUtf16(folder.write("note.xml", c.bytes)), c.utf16) << c.what;
    // A missing file reads as not UTF-16 rather than failing.
    EXPECT_FALSE(notefile::looksLikeUtf16(folder.path() + "/missing.xml"));
}

// Neither check may block on a FIFO. regularFile also refuses a folder, a missing path and a
// symbolic link, even one pointing to a regular file.
TEST(NoteFile, NeitherCallWaitsForAFifoOrTakesAFolder)
{
    TempFolder folder;
    const std::string fifo = folder.path() + "/fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(notefile::looksLikeUtf16(fifo));
    EXPECT_FALSE(notefile::regularFile(fifo).has_value());
    EXPECT_FALSE(notefile::regularFile(folder.makeFolder("folder.xml")).has_value());
    EXPECT_FALSE(notefile::regularFile(folder.path() + "/missing.xml").has_value());

    const std::string note = folder.write("note.xml", "<a/>");
    ASSERT_EQ(::symlink(note.c_str(), (folder.path() + "/link.xml").c_str()), 0);
    EXPECT_FALSE(notefile::regularFile(folder.path() + "/link.xml").has_value());
    // stat gives the note's modification time in seconds; modifiedMs is in milliseconds, so it is
    // divided by 1000 to compare.
    struct stat info {};
    ASSERT_EQ(::stat(note.c_str(), &info), 0);
    const auto facts = notefile::regularFile(note);
    ASSERT_TRUE(facts.has_value());
    // The size is the byte count of "<a/>", which is 4.
    EXPECT_EQ(facts->size, 4);
    EXPECT_EQ(facts->modifiedMs / 1000, static_cast<std::int64_t>(info.st_mtime));
}

} // namespace
