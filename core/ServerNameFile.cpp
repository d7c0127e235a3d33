/*
 * Reads the first line of `ip.txt` byte by byte in 4096-byte blocks and stops at the first line
 * end. Open or read errors are turned into ServerNameFileError with a system-style message and a
 * reason, and hint() builds the operator text from that reason and the path.
 */
#include "core/ServerNameFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Any error not listed here gives "I/O error " followed by its number.
std::string fileErrorText(int error)
{
    switch (error) {
    case ENOENT: return "File not found";
    case ENOTDIR: return "Path not found";
    case EACCES:
    case EPERM:
    case EISDIR: return "Access denied";
    case EMFILE:
    case ENFILE: return "Too many open files";
    default: return "I/O error " + std::to_string(error);
    }
}

ServerNameFileError fileError(int error, const std::string& path)
{
    // ENOTDIR counts as missing as well: a part of the path is not a folder, so the file cannot be
    // there.
    const bool missing = error == ENOENT || error == ENOTDIR;
    return ServerNameFileError(fileErrorText(error), path,
                               missing ? ServerNameFileError::Reason::Missing : ServerNameFileError::Reason::Unreadable);
}

} // namespace

ServerNameFileError::ServerNameFileError(const std::string& message, std::string path, Reason reason)
    : AppError(message)
    , m_path(std::move(path))
    , m_reason(reason)
{
}

// Unreadable is the only case that breaks out of the switch; it ends in the general text that
// includes what().
std::string ServerNameFileError::hint() const
{
    switch (m_reason) {
    case Reason::Missing:
        return "ip.txt not found at " + m_path;
    case Reason::LineTooLong:
        return "the first line of ip.txt at " + m_path + " is longer than " + std::to_string(kServerNameLimit)
            + " bytes";
    case Reason::Unreadable:
        break;
    }
    return "ip.txt at " + m_path + " cannot be read (" + what() + ")";
}

std::string readServerNameLine(const std::string& path)
{
    // Cleared so that the errno read after a failure belongs to this open or read, not to an
    // earlier call.
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw fileError(errno, path);
    std::string line;
    char buffer[4096];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            // A line feed ends the line too: files written on this platform end
            // every line with one.
            if (c == '\r' || c == '\n' || c == 26)
                return line;
            // Checked before appending, so a first line of exactly kServerNameLimit bytes is
            // accepted. Only a next byte that is not a line end throws.
            if (line.size() == kServerNameLimit)
                throw ServerNameFileError("Line too long", path, ServerNameFileError::Reason::LineTooLong);
            line.push_back(c);
        }
        // A short read means end of file or an error. A file of exactly 4096 bytes reads fully
        // once, then gets 0 and returns. When errno is 0 after a read error, EIO is reported.
        if (n < sizeof buffer) {
            if (std::ferror(file.get()))
                throw fileError(errno ? errno : EIO, path);
            return line;
        }
    }
}
