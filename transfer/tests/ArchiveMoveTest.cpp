// The archive move: never replaces, never loses the source, and across file
// systems leaves exactly one complete file.

#include "transfer/ArchiveMove.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A fresh folder under `parent`, removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent)
    {
        std::string pattern = parent + "/archivemove-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_path))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Several megabytes that differ at every position, so a short or reordered
// copy shows.
std::string bigContent()
{
    std::mt19937 random(42);
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (char& c : content)
        c = static_cast<char>(random());
    return content;
}

bool sameFileSystem(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Makes a folder immutable for the scope (entries can be neither added nor
// removed, even by root); no-op when the file system refuses.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY))
    {
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_active = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~ImmutableFolder()
    {
        int flags = 0;
        if (m_active && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool active() const { return m_active; }

private:
    int m_fd;
    bool m_active = false;
};

using MoveFunction = bool (*)(const std::string&, const std::string&);

struct Strategy {
    const char* name;
    MoveFunction move;
};

void PrintTo(const Strategy& strategy, std::ostream* out)
{
    *out << strategy.name;
}

const Strategy kSameFileSystemStrategies[] = {
    {"moveWithoutReplace", &moveWithoutReplace},
    {"renameNoReplace", &archivemove::renameNoReplace},
    {"linkThenUnlink", &archivemove::linkThenUnlink},
    {"copyThenLink", &archivemove::copyThenLink},
};

class EveryStrategy : public testing::TestWithParam<Strategy> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_intake.valid());
        ASSERT_TRUE(m_archive.valid());
    }
    ScratchFolder m_intake{"/tmp"};
    ScratchFolder m_archive{"/tmp"};
};

TEST_P(EveryStrategy, MovesIntoAFreeName)
{
    const std::string source = m_intake / "note.xml";
    const std::string target = m_archive / "note.xml";
    writeFile(source, "<a>1</a>");

    EXPECT_TRUE(GetParam().move(source, target));

    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readFile(target), "<a>1</a>");
    EXPECT_EQ(m_intake.entries(), std::set<std::string>{});
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{"note.xml"});
}

TEST_P(EveryStrategy, NeverReplacesAnExistingFile)
{
    const std::string source = m_intake / "note.xml";
    const std::string target = m_archive / "note.xml";
    writeFile(source, "new");
    writeFile(target, "archived earlier");

    EXPECT_FALSE(GetParam().move(source, target));

    EXPECT_EQ(readFile(source), "new");
    EXPECT_EQ(readFile(target), "archived earlier");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{"note.xml"});
}

TEST_P(EveryStrategy, FailsIntoAMissingFolderAndKeepsTheSource)
{
    const std::string source = m_intake / "note.xml";
    writeFile(source, "content");

    EXPECT_FALSE(GetParam().move(source, m_archive / "missing/note.xml"));

    EXPECT_EQ(readFile(source), "content");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

TEST_P(EveryStrategy, FailsForAMissingSourceAndCreatesNothing)
{
    EXPECT_FALSE(GetParam().move(m_intake / "absent.xml", m_archive / "absent.xml"));
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

TEST_P(EveryStrategy, OntoItselfIsRefusedAndKeepsTheFile)
{
    const std::string source = m_intake / "note.xml";
    writeFile(source, "content");

    EXPECT_FALSE(GetParam().move(source, source));

    EXPECT_EQ(readFile(source), "content");
}

TEST_P(EveryStrategy, ASourceThatCannotBeRemovedStaysTheOnlyCopy)
{
    const std::string source = m_intake / "note.xml";
    const std::string target = m_archive / "note.xml";
    writeFile(source, "content");
    ImmutableFolder locked(m_intake.path());
    if (!locked.active())
        GTEST_SKIP() << "this file system cannot make a folder immutable";

    EXPECT_FALSE(GetParam().move(source, target));

    EXPECT_EQ(readFile(source), "content");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ArchiveMove, EveryStrategy, testing::ValuesIn(kSameFileSystemStrategies),
                         [](const testing::TestParamInfo<Strategy>& info) { return std::string(info.param.name); });

// Across file systems: /tmp (a disk) and /dev/shm (memory).
struct Crossing {
    const char* name;
    const char* from;
    const char* to;
};

void PrintTo(const Crossing& crossing, std::ostream* out)
{
    *out << crossing.from << " -> " << crossing.to;
}

const Crossing kCrossings[] = {
    {"TmpToShm", "/tmp", "/dev/shm"},
    {"ShmToTmp", "/dev/shm", "/tmp"},
};

class AcrossFileSystems : public testing::TestWithParam<Crossing> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_intake.valid());
        ASSERT_TRUE(m_archive.valid());
        if (sameFileSystem(m_intake.path(), m_archive.path()))
            GTEST_SKIP() << GetParam().from << " and " << GetParam().to << " are one file system here";
    }
    ScratchFolder m_intake{GetParam().from};
    ScratchFolder m_archive{GetParam().to};
};

TEST_P(AcrossFileSystems, LeavesExactlyOneCompleteFile)
{
    const std::string content = bigContent();
    const std::string source = m_intake / "big note.xml";
    const std::string target = m_archive / "big note.xml";
    writeFile(source, content);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    EXPECT_TRUE(moveWithoutReplace(source, target));

    EXPECT_FALSE(exists(source));
    EXPECT_EQ(m_intake.entries(), std::set<std::string>{});
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{"big note.xml"});
    EXPECT_TRUE(readFile(target) == content) << "the archived copy differs from the document";
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(info.st_nlink, 1u);
}

TEST_P(AcrossFileSystems, NeverReplacesAndLeavesNoTemporaryFile)
{
    const std::string source = m_intake / "note.xml";
    const std::string target = m_archive / "note.xml";
    writeFile(source, "new");
    writeFile(target, "archived earlier");

    EXPECT_FALSE(moveWithoutReplace(source, target));

    EXPECT_EQ(readFile(source), "new");
    EXPECT_EQ(readFile(target), "archived earlier");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{"note.xml"});
}

TEST_P(AcrossFileSystems, HardLinkAloneCannotCrossAndKeepsTheSource)
{
    const std::string source = m_intake / "note.xml";
    writeFile(source, "content");

    EXPECT_FALSE(archivemove::linkThenUnlink(source, m_archive / "note.xml"));
    EXPECT_FALSE(archivemove::renameNoReplace(source, m_archive / "note.xml"));

    EXPECT_EQ(readFile(source), "content");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

TEST_P(AcrossFileSystems, ASourceThatCannotBeRemovedLeavesNoCopyBehind)
{
    const std::string source = m_intake / "note.xml";
    writeFile(source, "content");
    ImmutableFolder locked(m_intake.path());
    if (!locked.active())
        GTEST_SKIP() << "this file system cannot make a folder immutable";

    EXPECT_FALSE(moveWithoutReplace(source, m_archive / "note.xml"));

    EXPECT_EQ(readFile(source), "content");
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

TEST_P(AcrossFileSystems, RefusesAFolderAsSource)
{
    const std::string source = m_intake / "folder.xml";
    ASSERT_TRUE(fs::create_directory(source));

    EXPECT_FALSE(moveWithoutReplace(source, m_archive / "folder.xml"));

    EXPECT_TRUE(fs::is_directory(source));
    EXPECT_EQ(m_archive.entries(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ArchiveMove, AcrossFileSystems, testing::ValuesIn(kCrossings),
                         [](const testing::TestParamInfo<Crossing>& info) { return std::string(info.param.name); });

} // namespace
