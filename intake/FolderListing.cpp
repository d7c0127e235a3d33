/*
 * Implements the intake folder listing and the checks a pass makes on one file. listEntries reads
 * a folder, keeps names ending in ".xml" in any case, gives each entry attribute bits taken from
 * lstat, and sorts the result by name. The notefile functions take a file's lstat facts, hash
 * bytes and line lists with SHA-256, test for a UTF-16 start, and read a whole regular file.
 * Readers open with O_NONBLOCK and check the descriptor with fstat before reading, so only a
 * regular file is ever read; no state is shared between calls.
 */
#include "intake/FolderListing.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace folderlisting {

// Lower-cases only the last four bytes before comparing, so "A.XmL" and ".xml" itself match, while
// "a.xml " does not.
bool matchesXmlPattern(const std::string& name)
{
    static const std::string suffix = ".xml";
    if (name.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[name.size() - suffix.size() + i]);
        if (std::tolower(c) != suffix[i])
            return false;
    }
    return true;
}

// Unlike the pattern, case counts and only the text after the last full stop is compared: "a.XML"
// and "a.xml.bak" give false.
bool hasXmlExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".xml") == 0;
}

std::optional<std::vector<Entry>> listEntries(const std::string& folder)
{
    // The slash is appended once here and reused for each entry's path, so "" lists "/".
    const std::string dirPath = folder + "/";
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr)
        return std::nullopt;

    std::vector<Entry> entries;
    // readdir gives no set order; the sort below makes the listing order fixed.
    while (const dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == ".." || !matchesXmlPattern(name))
            continue;
        const std::string path = dirPath + name;
        // kOtherAttribute stays when lstat fails, for example when the entry was removed after
        // readdir returned it.
        Entry entry{name, kOtherAttribute};
        struct stat info {};
        // lstat: a symbolic link is reported as itself (a reparse point),
        // never as the file it leads to.
        if (::lstat(path.c_str(), &info) == 0) {
            unsigned attributes = 0;
            if (S_ISREG(info.st_mode)) {
                attributes = kArchive;
                // access checks write permission for the real user and group IDs of this process.
                if (::access(path.c_str(), W_OK) != 0)
                    attributes |= kReadOnly;
            } else if (S_ISDIR(info.st_mode)) {
                attributes = kDirectory;
            } else {
                attributes = kOtherAttribute;
            }
            // name is never empty here, because it passed the four-byte suffix test.
            if (name[0] == '.')
                attributes |= kHidden;
            entry.attributes = attributes;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);

    // Byte order comparison: "B.xml" sorts before "a.xml".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (entries.empty())
        return std::nullopt; // like a pattern without a match
    return entries;
}

} // namespace folderlisting

namespace notefile {

std::optional<Facts> regularFile(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    Facts facts;
    facts.size = static_cast<std::int64_t>(info.st_size);
    // Truncates to whole milliseconds: 2 s and 345678901 ns give 2345.
    facts.modifiedMs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.inode = static_cast<std::uint64_t>(info.st_ino);
    // Facts::sameState compares this and changedNs, not the millisecond value, so changes within
    // one millisecond still count.
    facts.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    facts.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return facts;
}

std::string contentHash(std::string_view bytes)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

std::string linesHash(const std::vector<std::string>& lines)
{
    // The fixed prefix separates this domain of hashes from contentHash of raw bytes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("typed lines\n"));
    for (const std::string& line : lines) {
        // The length prefix keeps the lists ["ab","c"] and ["a","bc"] apart: they hash "2:ab1:c"
        // and "1:a2:bc".
        const std::string length = std::to_string(line.size()) + ":";
        hash.addData(QByteArrayView(length.data(), static_cast<qsizetype>(length.size())));
        hash.addData(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    }
    return hash.result().toHex().toStdString();
}

bool looksLikeUtf16(const std::string& path)
{
    // Non-blocking, and only a regular file is read: a fifo would wait for a
    // writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    unsigned char head[2] = {0, 0};
    struct stat info {};
    // A file shorter than two bytes, or one that is not regular, gives false.
    const bool read2 = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, head, 2) == 2;
    ::close(fd);
    if (!read2)
        return false;
    return (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)
        || (head[0] == 0x3C && head[1] == 0x00) || (head[0] == 0x00 && head[1] == 0x3C);
}

std::optional<Contents> readRegularFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    Contents contents;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // st_size is only a capacity hint; the loop reads until end of file, so a file that grows
        // meanwhile is read in full.
        contents.bytes.reserve(static_cast<size_t>(info.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried, not taken as failure.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Only a clean end of file (0) counts as success; any other read error gives
                // nullopt.
                ok = got == 0;
                break;
            }
            contents.bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return contents;
}

} // namespace notefile
