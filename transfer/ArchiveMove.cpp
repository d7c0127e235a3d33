#include "transfer/ArchiveMove.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Status = ArchiveMoveResult::Status;
using Failure = ArchiveMoveResult::Failure;

const std::string kTempPrefix = ".archive-move.";
// mkostemp's six characters and the full stop before them.
constexpr size_t kTempSuffixLength = 7;

ArchiveMoveResult done(Status status, const std::string& path)
{
    ArchiveMoveResult result;
    result.status = status;
    result.archivedPath = path;
    return result;
}

ArchiveMoveResult failed(Failure failure, int error = 0)
{
    ArchiveMoveResult result;
    result.failure = failure;
    result.systemError = error;
    return result;
}

bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

class Folder {
public:
    explicit Folder(const std::string& path) : m_dir(::opendir(path.c_str())) {}
    ~Folder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    bool valid() const { return m_dir != nullptr; }
    // The next entry's name other than "." and ".."; nullopt at the end.
    std::optional<std::string> next()
    {
        while (const dirent* entry = ::readdir(m_dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                return name;
        }
        return std::nullopt;
    }

private:
    DIR* m_dir;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void syncFolder(const std::string& folder)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t readSome(int fd, char* data, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool copyContents(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = readSome(from, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool sameBytes(const std::string& a, const std::string& b)
{
    FileDescriptor fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sa {};
    struct stat sb {};
    if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> bufferA(1 << 16);
    std::vector<char> bufferB(1 << 16);
    for (;;) {
        const ssize_t gotA = readSome(fa.get(), bufferA.data(), bufferA.size());
        if (gotA < 0)
            return false;
        size_t filled = 0;
        while (filled < static_cast<size_t>(gotA)) {
            const ssize_t gotB = readSome(fb.get(), bufferB.data() + filled, static_cast<size_t>(gotA) - filled);
            if (gotB <= 0)
                return false;
            filled += static_cast<size_t>(gotB);
        }
        if (gotA == 0)
            return readSome(fb.get(), bufferB.data(), 1) == 0;
        if (!std::equal(bufferA.begin(), bufferA.begin() + gotA, bufferB.begin()))
            return false;
    }
}

// The archive entry of `fileName`'s archive names that is the file `info`,
// looking at the names in order up to the first free one.
std::optional<std::string> archivedAs(const std::string& folder, const std::string& fileName, const struct stat& info)
{
    for (int number = 1; number <= kMaxArchiveNumber; ++number) {
        const std::string candidate = folder + "/" + archiveName(fileName, number);
        struct stat existing {};
        if (::lstat(candidate.c_str(), &existing) != 0)
            return std::nullopt;
        if (sameFile(existing, info))
            return candidate;
    }
    return std::nullopt;
}

// The source file name a temporary copy belongs to; nullopt for a name that
// is not a temporary copy's, "" for one whose name did not fit.
std::optional<std::string> tempOwner(const std::string& tempName)
{
    if (tempName.size() < kTempPrefix.size() + kTempSuffixLength || tempName.compare(0, kTempPrefix.size(), kTempPrefix) != 0 ||
        tempName[tempName.size() - kTempSuffixLength] != '.')
        return std::nullopt;
    return tempName.substr(kTempPrefix.size(), tempName.size() - kTempPrefix.size() - kTempSuffixLength);
}

struct Settled {
    bool busy = false;                       // a running move holds it
    bool failed = false;                     // could not be examined or removed
    std::optional<std::string> completedAs;  // the source was removed; its archive copy
    bool stale = false;                      // a copy that never reached the archive, removed
};

// Settles one temporary copy left in `archiveFolder`: see the header. The
// source, when known, is `sourceFolder` + "/" + the name the temporary
// file carries.
Settled settleTemp(const std::string& archiveFolder, const std::string& tempName, const std::string& sourceFolder)
{
    Settled settled;
    const std::string tempPath = archiveFolder + "/" + tempName;
    FileDescriptor temp(::open(tempPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!temp.valid()) {
        settled.failed = errno != ENOENT;  // gone meanwhile: someone else settled it
        return settled;
    }
    if (::flock(temp.get(), LOCK_EX | LOCK_NB) != 0) {
        settled.busy = errno == EWOULDBLOCK;
        settled.failed = !settled.busy;
        return settled;
    }
    struct stat info {};
    struct stat atPath {};
    // Locked, but perhaps removed and made anew by a mover meanwhile: only
    // the file that the name still names is settled here.
    if (::fstat(temp.get(), &info) != 0 || ::lstat(tempPath.c_str(), &atPath) != 0 || !sameFile(info, atPath) ||
        !S_ISREG(info.st_mode)) {
        settled.failed = true;
        return settled;
    }
    const std::string owner = tempOwner(tempName).value_or("");
    if (info.st_nlink >= 2 && !owner.empty()) {
        const std::optional<std::string> archived = archivedAs(archiveFolder, owner, info);
        const std::string source = sourceFolder + "/" + owner;
        struct stat sourceInfo {};
        if (archived && ::lstat(source.c_str(), &sourceInfo) == 0 && S_ISREG(sourceInfo.st_mode) &&
            !sameFile(sourceInfo, info) && sameBytes(source, *archived)) {
            if (::unlink(source.c_str()) != 0) {
                settled.failed = true;
                return settled;
            }
            syncFolder(sourceFolder);
            settled.completedAs = archived;
        }
    } else if (info.st_nlink < 2) {
        settled.stale = true;
    }
    if (::unlink(tempPath.c_str()) != 0) {
        settled.failed = true;
        settled.stale = false;
    }
    return settled;
}

// A temporary file in `folder` for a copy of `fileName`, created, locked and
// still named by its path when this returns; an invalid descriptor and errno
// on failure.
FileDescriptor lockedTemp(const std::string& folder, const std::string& fileName, std::string& path)
{
    const std::string owner = kTempPrefix.size() + fileName.size() + kTempSuffixLength <= NAME_MAX ? fileName : "";
    for (int attempt = 0; attempt < 5; ++attempt) {
        path = folder + "/" + kTempPrefix + owner + ".XXXXXX";
        FileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
        if (!fd.valid())
            return FileDescriptor();
        if (::flock(fd.get(), LOCK_EX) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            errno = error;
            return FileDescriptor();
        }
        // A cleanup may have taken the fresh, not yet locked file for a stale
        // one and removed it; then make another.
        struct stat info {};
        struct stat atPath {};
        if (::fstat(fd.get(), &info) == 0 && ::lstat(path.c_str(), &atPath) == 0 && sameFile(info, atPath))
            return fd;
    }
    errno = EAGAIN;
    return FileDescriptor();
}

// What each strategy does first: the checks that make a move meaningful.
struct Prepared {
    std::optional<ArchiveMoveResult> refusal;
    struct stat source {};
    std::string fileName;
};

Prepared prepare(const std::string& source, const std::string& archiveFolder)
{
    Prepared prepared;
    prepared.fileName = fileNameOf(source);
    if (::lstat(source.c_str(), &prepared.source) != 0) {
        prepared.refusal = failed(errno == ENOENT ? Failure::SourceMissing : Failure::SystemError, errno);
        return prepared;
    }
    if (!S_ISREG(prepared.source.st_mode) || prepared.fileName.empty()) {
        prepared.refusal = failed(Failure::NotARegularFile);
        return prepared;
    }
    struct stat folder {};
    if (::stat(archiveFolder.c_str(), &folder) != 0) {
        prepared.refusal = failed(Failure::ArchiveMissing, errno);
        return prepared;
    }
    if (!S_ISDIR(folder.st_mode)) {
        prepared.refusal = failed(Failure::ArchiveMissing, ENOTDIR);
        return prepared;
    }
    struct stat sourceFolder {};
    if (::stat(folderOf(source).c_str(), &sourceFolder) == 0 && sameFile(sourceFolder, folder))
        prepared.refusal = failed(Failure::SourceInArchive);
    return prepared;
}

// A failure of the call that claims an archive name, other than the name
// being taken.
ArchiveMoveResult claimFailed(int error, const std::string& source)
{
    if (error == EXDEV)
        return failed(Failure::CrossDevice, error);
    if (error == ENOENT) {
        struct stat info {};
        return failed(::lstat(source.c_str(), &info) != 0 ? Failure::SourceMissing : Failure::ArchiveMissing, error);
    }
    return failed(Failure::SystemError, error);
}

// The candidate names that were taken by other files are passed over; one
// that is the source itself (a hard link left by a cut-short move) completes
// that move.
enum class Taken { ByOther, BySource };

Taken takenBy(const std::string& candidate, const struct stat& source)
{
    struct stat existing {};
    return ::lstat(candidate.c_str(), &existing) == 0 && sameFile(existing, source) ? Taken::BySource : Taken::ByOther;
}

ArchiveMoveResult completeBySource(const std::string& source, const std::string& candidate)
{
    if (::unlink(source.c_str()) != 0)
        return failed(errno == ENOENT ? Failure::SourceMissing : Failure::SourceNotRemovable, errno);
    syncFolder(folderOf(source));
    return done(Status::Completed, candidate);
}

ArchiveMoveResult renameStep(const std::string& source, const std::string& folder, const Prepared& prepared)
{
    for (int number = 1; number <= kMaxArchiveNumber; ++number) {
        const std::string candidate = folder + "/" + archiveName(prepared.fileName, number);
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return done(Status::Moved, candidate);
        const int error = errno;
        if (error != EEXIST)
            return isUnsupported(error) ? failed(Failure::NotSupported, error) : claimFailed(error, source);
        if (takenBy(candidate, prepared.source) == Taken::BySource)
            return completeBySource(source, candidate);
    }
    return failed(Failure::NoFreeName);
}

ArchiveMoveResult linkStep(const std::string& source, const std::string& folder, const Prepared& prepared)
{
    for (int number = 1; number <= kMaxArchiveNumber; ++number) {
        const std::string candidate = folder + "/" + archiveName(prepared.fileName, number);
        if (::link(source.c_str(), candidate.c_str()) == 0) {
            if (::unlink(source.c_str()) != 0) {
                const int error = errno;
                // The source cannot go: take the new name back so that the
                // file keeps standing where it was, and only there.
                ::unlink(candidate.c_str());
                return failed(error == ENOENT ? Failure::SourceMissing : Failure::SourceNotRemovable, error);
            }
            return done(Status::Moved, candidate);
        }
        const int error = errno;
        if (error != EEXIST) {
            // EPERM: the file system does not do hard links.
            if (error == EPERM || isUnsupported(error))
                return failed(Failure::NotSupported, error);
            return claimFailed(error, source);
        }
        if (takenBy(candidate, prepared.source) == Taken::BySource)
            return completeBySource(source, candidate);
    }
    return failed(Failure::NoFreeName);
}

ArchiveMoveResult copyStep(const std::string& source, const std::string& folder, const Prepared& prepared)
{
    // A copy of this file that a killed move left complete in the archive
    // finishes that move instead of making a second copy.
    {
        Folder listing(folder);
        if (!listing.valid())
            return failed(Failure::ArchiveMissing, errno);
        const std::string sourceFolder = folderOf(source);
        while (const std::optional<std::string> name = listing.next()) {
            if (tempOwner(*name) != prepared.fileName)
                continue;
            const Settled settled = settleTemp(folder, *name, sourceFolder);
            if (settled.completedAs)
                return done(Status::Completed, *settled.completedAs);
        }
    }

    // Non-blocking: a FIFO swapped in for the note is not waited on.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return failed(errno == ENOENT ? Failure::SourceMissing : Failure::SystemError, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return failed(Failure::SystemError, errno);
    if (!S_ISREG(info.st_mode))
        return failed(Failure::NotARegularFile);

    std::string temp;
    FileDescriptor out = lockedTemp(folder, prepared.fileName, temp);
    if (!out.valid())
        return failed(Failure::SystemError, errno);
    // Whatever happens below, the temporary name goes before this returns;
    // the lock goes with the descriptor after it.
    struct TempRemover {
        const std::string& path;
        ~TempRemover() { ::unlink(path.c_str()); }
    } tempRemover{temp};

    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (!copyContents(in.get(), out.get()) || ::fchmod(out.get(), info.st_mode & 07777) != 0 ||
        ::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0)
        return failed(Failure::SystemError, errno);

    // The complete copy appears under an archive name in one step, and only
    // where that name is free.
    std::string archived;
    for (int number = 1; number <= kMaxArchiveNumber && archived.empty(); ++number) {
        const std::string candidate = folder + "/" + archiveName(prepared.fileName, number);
        if (::link(temp.c_str(), candidate.c_str()) == 0)
            archived = candidate;
        else if (errno != EEXIST)
            return failed(Failure::SystemError, errno);
        else if (takenBy(candidate, prepared.source) == Taken::BySource)
            return completeBySource(source, candidate);
    }
    if (archived.empty())
        return failed(Failure::NoFreeName);
    syncFolder(folder);

    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(archived.c_str());
        return failed(error == ENOENT ? Failure::SourceMissing : Failure::SourceNotRemovable, error);
    }
    // The removal is on disk before the temporary name goes: after a crash
    // in between, the temporary file still tells that the move was complete.
    syncFolder(folderOf(source));
    return done(Status::Moved, archived);
}

using Step = ArchiveMoveResult (*)(const std::string&, const std::string&, const Prepared&);

ArchiveMoveResult runStrategy(Step step, const std::string& source, const std::string& archiveFolder)
{
    try {
        const Prepared prepared = prepare(source, archiveFolder);
        if (prepared.refusal)
            return *prepared.refusal;
        return step(source, archiveFolder, prepared);
    } catch (...) {
        // Only an allocation can throw above; what ran before it left one of
        // the states of the header.
        return failed(Failure::SystemError, ENOMEM);
    }
}

} // namespace

std::string archiveName(const std::string& fileName, int number)
{
    if (number <= 1)
        return fileName;
    const size_t dot = fileName.rfind('.');
    const std::string suffix = " (" + std::to_string(number) + ")";
    if (dot == std::string::npos || dot == 0)
        return fileName + suffix;
    return fileName.substr(0, dot) + suffix + fileName.substr(dot);
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace archivemove {

ArchiveMoveResult renameNoReplace(const std::string& source, const std::string& archiveFolder)
{
    return runStrategy(&renameStep, source, archiveFolder);
}

ArchiveMoveResult linkThenUnlink(const std::string& source, const std::string& archiveFolder)
{
    return runStrategy(&linkStep, source, archiveFolder);
}

ArchiveMoveResult copyThenLink(const std::string& source, const std::string& archiveFolder)
{
    return runStrategy(&copyStep, source, archiveFolder);
}

} // namespace archivemove

ArchiveMoveResult moveIntoArchive(const std::string& source, const std::string& archiveFolder)
{
    ArchiveMoveResult result = archivemove::renameNoReplace(source, archiveFolder);
    if (result.failure == Failure::NotSupported)
        result = archivemove::linkThenUnlink(source, archiveFolder);
    if (result.failure == Failure::CrossDevice)
        result = archivemove::copyThenLink(source, archiveFolder);
    return result;
}

ArchiveCleanup cleanUpArchiveMoves(const std::string& intakeFolder, const std::string& archiveFolder)
{
    ArchiveCleanup cleanup;
    try {
        std::vector<std::string> temps;
        {
            Folder archive(archiveFolder);
            if (!archive.valid())
                return cleanup;
            while (const std::optional<std::string> name = archive.next())
                if (tempOwner(*name))
                    temps.push_back(*name);
        }
        for (const std::string& name : temps) {
            const Settled settled = settleTemp(archiveFolder, name, intakeFolder);
            cleanup.busyCopiesLeft += settled.busy ? 1 : 0;
            cleanup.failures += settled.failed ? 1 : 0;
            cleanup.staleCopiesRemoved += settled.stale ? 1 : 0;
            cleanup.movesCompleted += settled.completedAs ? 1 : 0;
        }

        // On one file system a cut-short move leaves the source hard-linked
        // into the archive.
        Folder intake(intakeFolder);
        if (!intake.valid())
            return cleanup;
        while (const std::optional<std::string> name = intake.next()) {
            const std::string source = intakeFolder + "/" + *name;
            struct stat info {};
            if (::lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2)
                continue;
            if (archivedAs(archiveFolder, *name, info)) {
                if (::unlink(source.c_str()) == 0)
                    ++cleanup.movesCompleted;
                else
                    ++cleanup.failures;
            }
        }
        if (cleanup.movesCompleted > 0)
            syncFolder(intakeFolder);
    } catch (...) {
        ++cleanup.failures;
    }
    return cleanup;
}
