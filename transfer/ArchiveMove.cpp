#include "transfer/ArchiveMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

enum class Outcome {
    Done,        // the file stands under the target name only
    Failed,      // nothing changed
    Unsupported, // the mechanism is not available here; nothing changed
    CrossDevice  // source and target are on different file systems; nothing changed
};

bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

Outcome renameOutcome(const std::string& source, const std::string& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::Done;
    const int error = errno;
    if (error == EXDEV)
        return Outcome::CrossDevice;
    if (isUnsupported(error))
        return Outcome::Unsupported;
    return Outcome::Failed;
}

Outcome linkOutcome(const std::string& source, const std::string& target)
{
    if (::link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EXDEV)
            return Outcome::CrossDevice;
        // EPERM: the file system does not do hard links.
        if (error == EPERM || isUnsupported(error))
            return Outcome::Unsupported;
        return Outcome::Failed;
    }
    if (::unlink(source.c_str()) != 0) {
        // The source cannot go: take the new name back so that the file keeps
        // standing where it was, and only there.
        ::unlink(target.c_str());
        return Outcome::Failed;
    }
    return Outcome::Done;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports whether close succeeded (a deferred write error
    // shows up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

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

bool copyContents(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got)))
            return false;
    }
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

Outcome copyOutcome(const std::string& source, const std::string& target)
{
    // Non-blocking: a FIFO swapped in for the note is not waited on.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return Outcome::Failed;
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Outcome::Failed;

    const std::string folder = folderOf(target);
    // A dotted name without the document's extension, so that nothing that
    // looks for documents picks up a half-written copy.
    std::string temp = folder + "/.archive-move.XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out.valid())
        return Outcome::Failed;

    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    const bool copied = copyContents(in.get(), out.get()) && ::fchmod(out.get(), info.st_mode & 07777) == 0 &&
                        ::futimens(out.get(), times) == 0 && ::fsync(out.get()) == 0 && out.close();
    if (!copied) {
        out.reset();
        ::unlink(temp.c_str());
        return Outcome::Failed;
    }

    // The complete copy appears under the final name in one step, and only if
    // that name is free.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return Outcome::Failed;
    }
    syncFolder(folder);

    if (::unlink(source.c_str()) != 0) {
        ::unlink(target.c_str());
        ::unlink(temp.c_str());
        return Outcome::Failed;
    }
    ::unlink(temp.c_str());
    syncFolder(folder);
    return Outcome::Done;
}

} // namespace

namespace archivemove {

bool renameNoReplace(const std::string& source, const std::string& target)
{
    return renameOutcome(source, target) == Outcome::Done;
}

bool linkThenUnlink(const std::string& source, const std::string& target)
{
    return linkOutcome(source, target) == Outcome::Done;
}

bool copyThenLink(const std::string& source, const std::string& target)
{
    return copyOutcome(source, target) == Outcome::Done;
}

} // namespace archivemove

bool moveWithoutReplace(const std::string& source, const std::string& target)
{
    try {
        Outcome outcome = renameOutcome(source, target);
        if (outcome == Outcome::Unsupported)
            outcome = linkOutcome(source, target);
        if (outcome == Outcome::CrossDevice)
            outcome = copyOutcome(source, target);
        return outcome == Outcome::Done;
    } catch (...) {
        // Only an allocation can throw above; nothing has moved by then.
        return false;
    }
}
