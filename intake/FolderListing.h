#pragma once
// The listing of the intake folder for a polling pass, and what the pass
// needs to know about one file before its capture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder listing of a pass, on this platform.
namespace folderlisting {

// The attribute bits of an entry.
inline constexpr unsigned kReadOnly = 1;
inline constexpr unsigned kHidden = 2;
inline constexpr unsigned kDirectory = 16;
inline constexpr unsigned kArchive = 32;
// Anything that is neither a regular file nor a folder (fifo, socket,
// device, symbolic link, an entry that vanished while listed).
inline constexpr unsigned kOtherAttribute = 1024;
// What a pass lets through.
inline constexpr unsigned kAttributeMask = 63;

struct Entry {
    std::string name;
    unsigned attributes;
};

// The pattern "*.XML" matched without regard to case.
bool matchesXmlPattern(const std::string& name);
// The extension, from the last full stop on, is ".xml" exactly.
bool hasXmlExtension(const std::string& name);

// The entries of `folder` (no trailing "/"; "" is the root folder) that match
// the pattern, sorted by name in byte order. A regular file carries archive
// (32), plus read-only (1) when this process may not write it; a folder
// carries directory (16); anything else kOtherAttribute; hidden (2) is added
// when the name starts with a full stop. nullopt when the folder cannot be
// read or nothing matches.
std::optional<std::vector<Entry>> listEntries(const std::string& folder);

} // namespace folderlisting

// What a pass knows about one file before its capture.
namespace notefile {

struct Facts {
    std::int64_t size = 0;         // bytes
    std::int64_t modifiedMs = 0;   // last modification, ms since 1970 UTC
    // Which file and which state of it: a rewrite in place or a file put in
    // its place changes at least one of these.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;   // last modification, ns since 1970 UTC
    std::int64_t changedNs = 0;    // last status change, ns since 1970 UTC

    // The same file in the same state.
    bool sameState(const Facts& other) const
    {
        return size == other.size && device == other.device && inode == other.inode
            && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// Size and modification time of the regular file at path (symbolic links
// not followed); nullopt when there is none (gone, a folder, a fifo, ...).
std::optional<Facts> regularFile(const std::string& path);

// True when the file at path begins like a UTF-16 document: a byte-order
// mark (FF FE or FE FF) or "<" as a 16-bit unit (3C 00 or 00 3C). Reads at
// most two bytes and never blocks (a fifo or a device reads as false); false
// when the file cannot be read.
bool looksLikeUtf16(const std::string& path);

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string contentHash(std::string_view bytes);
// The hash that stands for a list of lines (each with its length), marked
// so that no file's content hash equals it.
std::string linesHash(const std::vector<std::string>& lines);

struct Contents {
    std::string bytes;
};
// The whole content of the regular file at path, read without blocking on
// anything else (a fifo, a device, a socket, a folder or a link to one:
// nullopt); nullopt when it cannot be read.
std::optional<Contents> readRegularFile(const std::string& path);

} // namespace notefile
