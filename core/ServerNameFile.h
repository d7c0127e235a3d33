#pragma once
// `ip.txt`: the one-line file next to the executable that names the local
// database ("SERVER NAME": a file path for the embedded engine, or
// "host:/path/db.fdb" for a server).

#include <string>

// Reads the first line of the file at path: the bytes up to the first
// carriage return, line feed or character 26, or to the end of the file;
// untrimmed, no length limit. A file that cannot be opened or read raises
// AppError with the file error's text ("File not found" when it is missing).
std::string readServerNameLine(const std::string& path);
