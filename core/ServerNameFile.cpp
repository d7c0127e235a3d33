#include "core/ServerNameFile.h"

#include "core/AppError.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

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

} // namespace

std::string readServerNameLine(const std::string& path)
{
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw AppError(fileErrorText(errno));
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
            line.push_back(c);
        }
        if (n < sizeof buffer) {
            if (std::ferror(file.get()))
                throw AppError(fileErrorText(errno ? errno : EIO));
            return line;
        }
    }
}
