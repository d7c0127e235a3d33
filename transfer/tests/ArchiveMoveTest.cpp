// The archive move: never replaces, takes the first free "<stem> (N)" name,
// never loses the source, finishes what a killed move left half done, and
// leaves no temporary file behind.

#include "transfer/ArchiveMove.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// For GoogleTest's messages; found by argument-dependent lookup.
void PrintTo(const ArchiveCleanup& c, std::ostream* out)
{
    *out << "stale " << c.staleCopiesRemoved << ", completed " << c.movesCompleted << ", busy " << c.busyCopiesLeft
         << ", failures " << c.failures;
}

namespace {

using Status = ArchiveMoveResult::Status;
using Failure = ArchiveMoveResult::Failure;
// A folder's entries, dotted names included, with their contents; a folder
// shows as "<folder>", a symbolic link as "-> target".
using Contents = std::map<std::string, std::string>;

// A fresh folder under `parent`, removed with everything in it at the end.
class ScratchFolder {
public:
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder. When it
    // fails, m_path stays empty, so valid() is false and the destructor removes nothing.
    explicit ScratchFolder(const std::string& parent)
    {
        // mkdtemp writes into its argument, so the pattern lives in a modifiable string, and
        // data() gives a writable buffer.
        std::string pattern = parent + "/archivemove-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty()) {
            // The error_code overload of remove_all keeps the destructor from throwing when a test
            // left something it cannot delete.
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    // A copy would make two destructors remove the same folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // Builds a path string inside the folder, so tests can write `archive / "note.xml"`.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Binary mode with trunc writes the bytes unchanged and replaces any earlier content of the file.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path)
{
    // Reads the whole file through its stream buffer; binary mode keeps the bytes exactly as
    // stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

Contents contentsOf(const std::string& folder)
{
    Contents contents;
    // directory_iterator skips "." and ".." but lists dotted names, so a leftover
    // ".archive-move..." temporary file shows up in the comparison. A std::map keeps the
    // comparison independent of listing order.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // is_symlink is tested first because is_directory follows links. A link to a folder would
        // otherwise show as "<folder>".
        if (entry.is_symlink())
            contents[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            contents[name] = "<folder>";
        else
            contents[name] = readFile(entry.path().string());
    }
    return contents;
}

bool sameFileSystem(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    // Equal st_dev means one file system. The result is false when either stat fails.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Several megabytes that differ at every position, so a short or reordered
// copy shows.
std::string bigContent()
{
    // The fixed seed gives the same content on every run, so a failure can be reproduced.
    std::mt19937 random(42);
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // Each byte is the low eight bits of a 32-bit draw, kept by the narrowing cast.
    for (char& c : content)
        c = static_cast<char>(random());
    return content;
}

// Makes a folder immutable for the scope (entries can be neither added nor
// removed, even by root); no-op when the file system refuses.
class ImmutableFolder {
public:
    // The folder itself is opened with O_DIRECTORY so the attribute ioctls can act on it. The
    // flags are read first and only FS_IMMUTABLE_FL is added, so the other attribute flags are
    // kept. m_active stays false when open, the read or the set fails, for example without the
    // right to set the flag.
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
        // The flag is cleared only when this object set it, again by read-modify-write. The
        // descriptor stays open for the object's life so that this is possible.
        if (m_active && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool active() const { return m_active; }

private:
    // -1 when open failed; then nothing is closed.
    int m_fd;
    bool m_active = false;
};

// A temporary file held by a move that is running now: locked while this
// lives.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY))
    {
        // LOCK_NB makes a lock already held elsewhere fail at once instead of blocking the test.
        // The lock lasts as long as m_fd and is released by the close in the destructor.
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

std::string describe(const ArchiveMoveResult& result)
{
    // Both arrays are indexed by the enumerator's integer value. They must list the enumerators of
    // Status and Failure in declaration order, and a new enumerator needs a new entry here.
    static const char* const statuses[] = {"Moved", "Completed", "Failed"};
    static const char* const failures[] = {"None", "SourceMissing", "NotARegularFile", "ArchiveMissing", "SourceInArchive",
                                           "NoFreeName", "SourceNotRemovable", "CrossDevice", "NotSupported", "SystemError"};
    return std::string(statuses[static_cast<int>(result.status)]) + "/" + failures[static_cast<int>(result.failure)] + " " +
           result.archivedPath + " errno " + std::to_string(result.systemError);
}

// ---------------------------------------------------------------------------
// Archive names.

struct NameCase {
    const char* fileName;
    int number;
    const char* expected;
};

// Number 1 is the plain name. From 2 on, " (N)" goes before the text from the last dot onward, so
// "a.b.xml" keeps "a.b" as the stem and the extension keeps its case. A leading dot, as in ".xml",
// counts as no extension and gets " (2)" at the end. "note." has the extension "." and gives "note
// (2).".
const NameCase kNameCases[] = {
    {"note.xml", 1, "note.xml"},
    {"note.xml", 2, "note (2).xml"},
    {"note.xml", 12, "note (12).xml"},
    {"BL-DRG-240315001.xml", 3, "BL-DRG-240315001 (3).xml"},
    {"a.b.xml", 3, "a.b (3).xml"},
    {"big note.XML", 2, "big note (2).XML"},
    {"README", 2, "README (2)"},
    {".xml", 2, ".xml (2)"},
    {"note.", 2, "note (2)."},
};

TEST(ArchiveName, StemNumberInParenthesesExtension)
{
    // The file name and number streamed after the check identify the failing row of the table.
    for (const NameCase& c : kNameCases)
        EXPECT_EQ(archiveName(c.fileName, c.number), c.expected) << c.fileName << " #" << c.number;
}

// ---------------------------------------------------------------------------
// One move, by each strategy, on one file system.

using MoveFunction = ArchiveMoveResult (*)(const std::string&, const std::string&);

struct Strategy {
    const char* name;
    MoveFunction move;
};

void PrintTo(const Strategy& strategy, std::ostream* out)
{
    *out << strategy.name;
}

// moveIntoArchive is the entry point the transfer uses; the three archivemove functions are single
// strategies. Each must meet the whole same-file-system table on its own. AcrossFileSystems shows
// that only the copying path crosses file systems.
const Strategy kStrategies[] = {
    {"moveIntoArchive", &moveIntoArchive},
    {"renameNoReplace", &archivemove::renameNoReplace},
    {"linkThenUnlink", &archivemove::linkThenUnlink},
    {"copyThenLink", &archivemove::copyThenLink},
};

// Intake and archive as a move finds them, and what the move must leave.
struct MoveCase {
    const char* name;
    std::function<void(const ScratchFolder& intake, const ScratchFolder& archive)> arrange;
    const char* source;         // in intake
    // "missing" names an entry that does not exist; "plain" names a file that the arrange step
    // creates.
    const char* archiveFolder;  // in the archive scratch folder; "" for itself
    Status status;
    Failure failure;
    const char* archivedName;   // expected archivedPath's file name; "" when failed
    Contents intakeAfter;
    Contents archiveAfter;
};

void file(const ScratchFolder& folder, const std::string& name, const std::string& content)
{
    writeFile(folder / name, content);
}

// Each row is run by every strategy in MovesAsTheTableSays. intakeAfter and archiveAfter are the
// complete folder listings, so any extra entry, such as a temporary file left behind, fails the
// row.
const MoveCase kMoveCases[] = {
    {"IntoAFreeName",
     [](auto& in, auto&) { file(in, "note.xml", "<a>1</a>"); },
     "note.xml", "", Status::Moved, Failure::None, "note.xml",
     {}, {{"note.xml", "<a>1</a>"}}},
    {"TakenNameGoesToTwo",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "new");
         file(ar, "note.xml", "archived earlier");
     },
     "note.xml", "", Status::Moved, Failure::None, "note (2).xml",
     {}, {{"note.xml", "archived earlier"}, {"note (2).xml", "new"}}},
    {"FirstFreeNumberAfterTheTakenOnes",
     [](auto& in, auto& ar) {
         // With 1, 2 and 4 taken, the search counts up from 1 and stops at the first free number,
         // 3, not at one past the highest.
         file(in, "note.xml", "new");
         file(ar, "note.xml", "1");
         file(ar, "note (2).xml", "2");
         file(ar, "note (4).xml", "4");
     },
     "note.xml", "", Status::Moved, Failure::None, "note (3).xml",
     {}, {{"note.xml", "1"}, {"note (2).xml", "2"}, {"note (3).xml", "new"}, {"note (4).xml", "4"}}},
    {"TakenByAFolderCountsAsTaken",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "new");
         // A folder under the plain name blocks it just as a file does, so the move goes to (2).
         fs::create_directory(ar / "note.xml");
     },
     "note.xml", "", Status::Moved, Failure::None, "note (2).xml",
     {}, {{"note.xml", "<folder>"}, {"note (2).xml", "new"}}},
    {"NameWithoutExtension",
     [](auto& in, auto& ar) {
         file(in, "README", "new");
         file(ar, "README", "old");
     },
     "README", "", Status::Moved, Failure::None, "README (2)",
     {}, {{"README", "old"}, {"README (2)", "new"}}},
    {"SourceHardLinkedIntoTheArchiveByACutShortMove",
     [](auto& in, auto& ar) {
         // The archive entry is a second name of the source's own file, which is what a move that
         // linked but did not remove the source leaves. The move only removes the source and
         // reports Completed under that name.
         file(in, "note.xml", "content");
         ::link((in / "note.xml").c_str(), (ar / "note.xml").c_str());
     },
     "note.xml", "", Status::Completed, Failure::None, "note.xml",
     {}, {{"note.xml", "content"}}},
    {"CutShortUnderANumberedName",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // With note.xml held by another file, the search finds the source's own link under the
         // numbered name (2).
         file(ar, "note.xml", "other");
         ::link((in / "note.xml").c_str(), (ar / "note (2).xml").c_str());
     },
     "note.xml", "", Status::Completed, Failure::None, "note (2).xml",
     {}, {{"note.xml", "other"}, {"note (2).xml", "content"}}},
    {"SameBytesInASeparateFileIsNoCutShortMove",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // Equal bytes in a separate file are not taken for a finished move. A cut-short move is
         // recognised by file identity, not by content, so the file goes to (2).
         file(ar, "note.xml", "content");
     },
     "note.xml", "", Status::Moved, Failure::None, "note (2).xml",
     {}, {{"note.xml", "content"}, {"note (2).xml", "content"}}},
    {"SourceMissing",
     [](auto&, auto& ar) { file(ar, "other.xml", "x"); },
     "absent.xml", "", Status::Failed, Failure::SourceMissing, "",
     {}, {{"other.xml", "x"}}},
    {"ArchiveFolderMissing",
     [](auto& in, auto&) { file(in, "note.xml", "content"); },
     "note.xml", "missing", Status::Failed, Failure::ArchiveMissing, "",
     {{"note.xml", "content"}}, {}},
    {"ArchiveFolderIsAFile",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // A plain file where the archive folder should be fails with the same ArchiveMissing as
         // an absent folder, and both folders stay as they were.
         file(ar, "plain", "x");
     },
     "note.xml", "plain", Status::Failed, Failure::ArchiveMissing, "",
     {{"note.xml", "content"}}, {{"plain", "x"}}},
    {"FolderAsSource",
     [](auto& in, auto&) { fs::create_directory(in / "folder.xml"); },
     "folder.xml", "", Status::Failed, Failure::NotARegularFile, "",
     {{"folder.xml", "<folder>"}}, {}},
    {"SymbolicLinkAsSource",
     [](auto& in, auto&) {
         file(in, "target.txt", "t");
         // A symbolic link is not followed. The link and its target stay in the intake, and
         // nothing reaches the archive.
         fs::create_symlink("target.txt", in / "link.xml");
     },
     "link.xml", "", Status::Failed, Failure::NotARegularFile, "",
     {{"target.txt", "t"}, {"link.xml", "-> target.txt"}}, {}},
};

class EveryStrategy : public testing::TestWithParam<Strategy> {};

TEST_P(EveryStrategy, MovesAsTheTableSays)
{
    // Fresh scratch folders for each row keep the rows from seeing one another. SCOPED_TRACE
    // labels each failure with the row name, and a failed ASSERT ends the whole test.
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder intake("/tmp");
        ScratchFolder archive("/tmp");
        ASSERT_TRUE(intake.valid() && archive.valid());
        c.arrange(intake, archive);
        // *c.archiveFolder is non-zero only for a non-empty name.
        const std::string folder = *c.archiveFolder ? archive / c.archiveFolder : archive.path();

        const ArchiveMoveResult result = GetParam().move(intake / c.source, folder);

        EXPECT_EQ(result.status, c.status) << describe(result);
        EXPECT_EQ(result.failure, c.failure) << describe(result);
        // The expected path is built from the archive scratch folder, not from `folder`; a failed
        // move must report an empty path.
        EXPECT_EQ(result.archivedPath, *c.archivedName ? archive / c.archivedName : "");
        // archived() holds for both Moved and Completed.
        EXPECT_EQ(result.archived(), c.status != Status::Failed);
        EXPECT_EQ(contentsOf(intake.path()), c.intakeAfter);
        EXPECT_EQ(contentsOf(archive.path()), c.archiveAfter);
    }
}

TEST_P(EveryStrategy, AFileAlreadyInTheArchiveFolderStaysThere)
{
    ScratchFolder archive("/tmp");
    file(archive, "note.xml", "content");

    // Source and archive folder are the same, so the move must refuse with SourceInArchive rather
    // than rename the file to "note (2).xml".
    const ArchiveMoveResult result = GetParam().move(archive / "note.xml", archive.path());

    EXPECT_EQ(result.failure, Failure::SourceInArchive) << describe(result);
    EXPECT_EQ(contentsOf(archive.path()), (Contents{{"note.xml", "content"}}));
}

TEST_P(EveryStrategy, ASourceThatCannotBeRemovedStaysTheOnlyCopy)
{
    ScratchFolder intake("/tmp");
    ScratchFolder archive("/tmp");
    file(intake, "note.xml", "content");
    // Declared after both scratch folders, so it is destroyed first. The immutable flag is cleared
    // before remove_all tries to delete the folder.
    ImmutableFolder locked(intake.path());
    if (!locked.active())
        GTEST_SKIP() << "this file system cannot make a folder immutable";

    // The intake cannot lose an entry, so no strategy can remove the source. Each must fail, and
    // the empty archive shows that any link or copy it made there was taken back.
    const ArchiveMoveResult result = GetParam().move(intake / "note.xml", archive.path());

    EXPECT_EQ(result.status, Status::Failed) << describe(result);
    EXPECT_EQ(contentsOf(intake.path()), (Contents{{"note.xml", "content"}}));
    EXPECT_EQ(contentsOf(archive.path()), Contents{});
}

// The generator names each instance after its strategy, for example
// ArchiveMove/EveryStrategy.MovesAsTheTableSays/copyThenLink.
INSTANTIATE_TEST_SUITE_P(ArchiveMove, EveryStrategy, testing::ValuesIn(kStrategies),
                         [](const testing::TestParamInfo<Strategy>& info) { return std::string(info.param.name); });

TEST(ArchiveMove, GivesUpWhenEveryNumberIsTaken)
{
    ScratchFolder intake("/tmp");
    ScratchFolder archive("/tmp");
    file(intake, "n.xml", "new");
    // Fills every name from 1 (the plain name) to kMaxArchiveNumber, so no free name remains.
    for (int number = 1; number <= kMaxArchiveNumber; ++number)
        file(archive, archiveName("n.xml", number), "");

    const ArchiveMoveResult result = moveIntoArchive(intake / "n.xml", archive.path());

    EXPECT_EQ(result.failure, Failure::NoFreeName) << describe(result);
    EXPECT_EQ(readFile(intake / "n.xml"), "new");
    // The archive still holds exactly the pre-made names, so the failed move left no temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(archive.path()), fs::directory_iterator()), kMaxArchiveNumber);
}

// ---------------------------------------------------------------------------
// What a move killed on the copying path leaves, and what the next move of
// the same file makes of it. The copying path runs here on one file system
// (copyThenLink); AcrossFileSystems below runs it for real.

const char* const kTemp = ".archive-move.note.xml.Ab12Cd";

struct LeftOverCase {
    const char* name;
    std::function<void(const ScratchFolder& intake, const ScratchFolder& archive)> arrange;
    bool holdTheTemporaryFile;  // as a move that is running now
    Status status;
    const char* archivedName;
    Contents intakeAfter;
    Contents archiveAfter;
};

const LeftOverCase kLeftOverCases[] = {
    {"KilledWhileCopying",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // A partial copy under the temporary name of this very file, held by no running move. The
         // move discards it and moves the file afresh, so only the complete copy remains.
         file(ar, kTemp, "cont");
     },
     false, Status::Moved, "note.xml", {}, {{"note.xml", "content"}}},
    {"KilledBetweenLinkAndRemovingTheSource",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // The temporary name, linked next, and note.xml are then one complete file equal to the
         // source. The move reads this as a finished copy: it removes the source and the temporary
         // name and reports Completed.
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / kTemp).c_str());
     },
     false, Status::Completed, "note.xml", {}, {{"note.xml", "content"}}},
    {"KilledThereUnderANumberedName",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         file(ar, "note.xml", "other");
         // The finished copy is found under the numbered name its temporary file is linked to, not
         // under the plain name.
         file(ar, "note (2).xml", "content");
         ::link((ar / "note (2).xml").c_str(), (ar / kTemp).c_str());
     },
     false, Status::Completed, "note (2).xml", {}, {{"note.xml", "other"}, {"note (2).xml", "content"}}},
    {"SourceChangedSinceTheCutShortMove",
     [](auto& in, auto& ar) {
         // The source no longer matches the finished copy. The copy stays as it is, the temporary
         // name is removed, and the corrected file is moved afresh to (2).
         file(in, "note.xml", "corrected");
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / kTemp).c_str());
     },
     false, Status::Moved, "note (2).xml", {}, {{"note.xml", "content"}, {"note (2).xml", "corrected"}}},
    {"ACopyOfAnotherFileIsLeftAlone",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // The temporary name carries the source's file name, so a leftover of other.xml is not
         // touched by a move of note.xml.
         file(ar, ".archive-move.other.xml.Ab12Cd", "cont");
     },
     false, Status::Moved, "note.xml", {},
     {{"note.xml", "content"}, {".archive-move.other.xml.Ab12Cd", "cont"}}},
    {"ACopyInProgressIsLeftAlone",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         file(ar, kTemp, "cont");
     },
     true, Status::Moved, "note.xml", {}, {{"note.xml", "content"}, {kTemp, "cont"}}},
};

TEST(ArchiveMoveAfterAKill, FinishesOrStartsAfreshAsTheTableSays)
{
    for (const LeftOverCase& c : kLeftOverCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder intake("/tmp");
        ScratchFolder archive("/tmp");
        ASSERT_TRUE(intake.valid() && archive.valid());
        c.arrange(intake, archive);
        // The lock is taken only for rows that ask for it and lives until the end of the
        // iteration, so it covers the move and the checks.
        std::optional<HeldLock> held;
        if (c.holdTheTemporaryFile) {
            held.emplace(archive / kTemp);
            ASSERT_TRUE(held->locked());
        }

        const ArchiveMoveResult result = archivemove::copyThenLink(intake / "note.xml", archive.path());

        EXPECT_EQ(result.status, c.status) << describe(result);
        // Every row here expects a successful move, so archivedName is never empty.
        EXPECT_EQ(result.archivedPath, archive / c.archivedName);
        EXPECT_EQ(contentsOf(intake.path()), c.intakeAfter);
        EXPECT_EQ(contentsOf(archive.path()), c.archiveAfter);
    }
}

// ---------------------------------------------------------------------------
// The cleanup at the start of a pass.

struct CleanupCase {
    const char* name;
    std::function<void(const ScratchFolder& intake, const ScratchFolder& archive)> arrange;
    bool holdTheTemporaryFile;
    ArchiveCleanup expected;
    Contents intakeAfter;
    Contents archiveAfter;
};

// failures keeps its default; the comparison at the check uses ArchiveCleanup's operator==.
ArchiveCleanup counts(int stale, int completed, int busy)
{
    ArchiveCleanup cleanup;
    cleanup.staleCopiesRemoved = stale;
    cleanup.movesCompleted = completed;
    cleanup.busyCopiesLeft = busy;
    return cleanup;
}

const CleanupCase kCleanupCases[] = {
    {"NothingLeftOver",
     [](auto& in, auto& ar) {
         file(in, "new.xml", "n");
         file(ar, "old.xml", "o");
     },
     false, counts(0, 0, 0), {{"new.xml", "n"}}, {{"old.xml", "o"}}},
    {"CopyThatNeverReachedTheArchive",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // An incomplete copy whose source still stands is deleted and counted as stale; the
         // source stays for the next move.
         file(ar, kTemp, "cont");
     },
     false, counts(1, 0, 0), {{"note.xml", "content"}}, {}},
    {"CompleteCopyWhoseSourceStillStands",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // A complete copy whose source still matches: the move is finished by removing the source
         // and the temporary name, counted as completed.
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / kTemp).c_str());
     },
     false, counts(0, 1, 0), {}, {{"note.xml", "content"}}},
    {"CompleteCopyWhoseSourceIsGone",
     [](auto&, auto& ar) {
         // With no source left, only the temporary name is removed. The archived file stays, and
         // nothing is counted.
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / kTemp).c_str());
     },
     false, counts(0, 0, 0), {}, {{"note.xml", "content"}}},
    {"CompleteCopyOfWhatTheSourceNoLongerHolds",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "corrected");
         // The source differs from the copy, so the move is not finished. The temporary name is
         // removed uncounted, and both files stay.
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / kTemp).c_str());
     },
     false, counts(0, 0, 0), {{"note.xml", "corrected"}}, {{"note.xml", "content"}}},
    {"CopyOfANameTooLongToCarry",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // A temporary name with nothing between prefix and suffix names no source. It is removed
         // uncounted, and the intake file stays.
         file(ar, "note.xml", "content");
         ::link((ar / "note.xml").c_str(), (ar / ".archive-move..Ab12Cd").c_str());
     },
     false, counts(0, 0, 0), {{"note.xml", "content"}}, {{"note.xml", "content"}}},
    {"CopyInProgress",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         // A locked temporary file belongs to a move in progress: it is left in place and counted
         // as busy.
         file(ar, kTemp, "cont");
     },
     true, counts(0, 0, 1), {{"note.xml", "content"}}, {{kTemp, "cont"}}},
    {"SourceHardLinkedIntoTheArchive",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         ::link((in / "note.xml").c_str(), (ar / "note (2).xml").c_str());
         // A source linked into the archive under a numbered name, with no temporary file, still
         // counts as a finished move: the source is removed.
         file(ar, "note.xml", "other");
     },
     false, counts(0, 1, 0), {}, {{"note.xml", "other"}, {"note (2).xml", "content"}}},
    {"HardLinkOutsideTheArchiveIsNoMove",
     [](auto& in, auto&) {
         // Both names lie in the intake, so the link is not a move, and nothing is changed.
         file(in, "note.xml", "content");
         ::link((in / "note.xml").c_str(), (in / "copy.txt").c_str());
     },
     false, counts(0, 0, 0), {{"note.xml", "content"}, {"copy.txt", "content"}}, {}},
    {"SameBytesDeliveredAgainIsNoMove",
     [](auto& in, auto& ar) {
         file(in, "note.xml", "content");
         file(ar, "note.xml", "content");
     },
     false, counts(0, 0, 0), {{"note.xml", "content"}}, {{"note.xml", "content"}}},
};

TEST(ArchiveCleanupStep, SettlesWhatKilledMovesLeftAsTheTableSays)
{
    for (const CleanupCase& c : kCleanupCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder intake("/tmp");
        ScratchFolder archive("/tmp");
        ASSERT_TRUE(intake.valid() && archive.valid());
        c.arrange(intake, archive);
        std::optional<HeldLock> held;
        if (c.holdTheTemporaryFile) {
            held.emplace(archive / kTemp);
            ASSERT_TRUE(held->locked());
        }

        // The intake folder is passed so that leftovers in the archive can be matched to their
        // sources by file name.
        EXPECT_EQ(cleanUpArchiveMoves(intake.path(), archive.path()), c.expected);

        EXPECT_EQ(contentsOf(intake.path()), c.intakeAfter);
        EXPECT_EQ(contentsOf(archive.path()), c.archiveAfter);
    }
}

TEST(ArchiveCleanupStep, MissingFoldersAreNothingToDo)
{
    // Absent folders give all-zero counts, with no failures counted either.
    EXPECT_EQ(cleanUpArchiveMoves("/nonexistent-intake", "/nonexistent-archive"), counts(0, 0, 0));
}

// ---------------------------------------------------------------------------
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

// Both directions run the copying path. Whether /tmp and /dev/shm really differ depends on the
// host, and SetUp skips when they do not.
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
        // GTEST_SKIP inside SetUp also skips the test body.
        if (sameFileSystem(m_intake.path(), m_archive.path()))
            GTEST_SKIP() << GetParam().from << " and " << GetParam().to << " are one file system here";
    }
    // These initializers call GetParam() during fixture construction, which GoogleTest allows.
    ScratchFolder m_intake{GetParam().from};
    ScratchFolder m_archive{GetParam().to};
};

TEST_P(AcrossFileSystems, LeavesExactlyOneCompleteFile)
{
    const std::string content = bigContent();
    const std::string source = m_intake / "big note.xml";
    writeFile(source, content);
    // Mode and times are set to distinct values so the checks below prove the copy carries them
    // over rather than taking fresh defaults.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    // times[0] is the access time and times[1] the modification time; only the latter is checked.
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    const ArchiveMoveResult result = moveIntoArchive(source, m_archive.path());

    EXPECT_EQ(result.status, Status::Moved) << describe(result);
    EXPECT_EQ(result.archivedPath, m_archive / "big note.xml");
    EXPECT_EQ(contentsOf(m_intake.path()), Contents{});
    const Contents archived = contentsOf(m_archive.path());
    // Exactly one entry means no temporary file outlived the move.
    ASSERT_EQ(archived.size(), 1u) << "a temporary file outlived the move";
    // EXPECT_TRUE on == avoids printing megabytes of content when the check fails.
    EXPECT_TRUE(archived.begin()->second == content) << "the archived copy differs from the document";
    struct stat info {};
    ASSERT_EQ(::stat(result.archivedPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    // A link count of 1 shows that no temporary name still shares the archived file.
    EXPECT_EQ(info.st_nlink, 1u);
}

TEST_P(AcrossFileSystems, TakenNameGoesToTwoWithoutTemporaryFile)
{
    writeFile(m_intake / "note.xml", "new");
    writeFile(m_archive / "note.xml", "archived earlier");

    const ArchiveMoveResult result = moveIntoArchive(m_intake / "note.xml", m_archive.path());

    EXPECT_EQ(result.status, Status::Moved) << describe(result);
    EXPECT_EQ(contentsOf(m_intake.path()), Contents{});
    EXPECT_EQ(contentsOf(m_archive.path()), (Contents{{"note.xml", "archived earlier"}, {"note (2).xml", "new"}}));
}

TEST_P(AcrossFileSystems, FinishesAMoveKilledBetweenLinkAndRemovingTheSource)
{
    writeFile(m_intake / "note.xml", "content");
    writeFile(m_archive / "note.xml", "content");
    // Recreates, across file systems, what a copy killed after linking its temporary file and
    // before removing the source leaves.
    ASSERT_EQ(::link((m_archive / "note.xml").c_str(), (m_archive / kTemp).c_str()), 0);

    const ArchiveMoveResult result = moveIntoArchive(m_intake / "note.xml", m_archive.path());

    EXPECT_EQ(result.status, Status::Completed) << describe(result);
    EXPECT_EQ(result.archivedPath, m_archive / "note.xml");
    EXPECT_EQ(contentsOf(m_intake.path()), Contents{});
    EXPECT_EQ(contentsOf(m_archive.path()), (Contents{{"note.xml", "content"}}));
}

TEST_P(AcrossFileSystems, SingleStrategiesThatCannotCrossChangeNothing)
{
    writeFile(m_intake / "note.xml", "content");

    // Neither single strategy can cross file systems. Both must report CrossDevice and change
    // nothing in either folder.
    EXPECT_EQ(archivemove::linkThenUnlink(m_intake / "note.xml", m_archive.path()).failure, Failure::CrossDevice);
    EXPECT_EQ(archivemove::renameNoReplace(m_intake / "note.xml", m_archive.path()).failure, Failure::CrossDevice);

    EXPECT_EQ(contentsOf(m_intake.path()), (Contents{{"note.xml", "content"}}));
    EXPECT_EQ(contentsOf(m_archive.path()), Contents{});
}

TEST_P(AcrossFileSystems, ASourceThatCannotBeRemovedLeavesNoCopyBehind)
{
    writeFile(m_intake / "note.xml", "content");
    ImmutableFolder locked(m_intake.path());
    if (!locked.active())
        GTEST_SKIP() << "this file system cannot make a folder immutable";

    // The copy succeeds but the source cannot be removed, so the copy must be deleted again and
    // the failure reported as SourceNotRemovable.
    const ArchiveMoveResult result = moveIntoArchive(m_intake / "note.xml", m_archive.path());

    EXPECT_EQ(result.failure, Failure::SourceNotRemovable) << describe(result);
    EXPECT_EQ(contentsOf(m_intake.path()), (Contents{{"note.xml", "content"}}));
    EXPECT_EQ(contentsOf(m_archive.path()), Contents{});
}

INSTANTIATE_TEST_SUITE_P(ArchiveMove, AcrossFileSystems, testing::ValuesIn(kCrossings),
                         [](const testing::TestParamInfo<Crossing>& info) { return std::string(info.param.name); });

} // namespace
