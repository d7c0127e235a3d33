#pragma once
// `ip.txt`: the one-line file next to the executable that names the local
// database ("SERVER NAME": a file path for the embedded engine, or
// "host:/path/db.fdb" for a server).

#include "core/AppError.h"

#include <cstddef>
#include <string>

// The file could not be read. what() is the file error's text as the system
// gives it ("File not found" for a missing file, "Access denied", ...);
// path() names the file and hint() says the same for an operator who does
// not know which file is meant ("ip.txt not found at /opt/p/ip.txt").
class ServerNameFileError : public AppError {
public:
    enum class Reason { Missing, Unreadable, LineTooLong };
    ServerNameFileError(const std::string& message, std::string path, Reason reason);
    const std::string& path() const { return m_path; }
    Reason reason() const { return m_reason; }
    std::string hint() const;

private:
    std::string m_path;
    Reason m_reason;
};

// The longest first line read: a server name or a database path is far
// shorter; anything longer is not an `ip.txt` at all.
constexpr std::size_t kServerNameLimit = 64 * 1024;

// Reads the first line of the file at path: the bytes up to the first
// carriage return, line feed or character 26, or to the end of the file;
// untrimmed. Reads no further than the end of that line, and at most
// kServerNameLimit bytes. A file that cannot be opened or read raises
// ServerNameFileError with the file error's text ("File not found" when it
// is missing); a first line longer than kServerNameLimit raises it with
// "Line too long".
std::string readServerNameLine(const std::string& path);
