#pragma once
// Conversion between the system's windows-1252 byte strings and QString.
//
// Used only at the two borders: the window and the database driver.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls of the same
// value, so every byte round-trips. A character that windows-1252 cannot hold
// becomes '?'.

#include <QString>
#include <string>
#include <string_view>

QString cp1252ToQString(std::string_view bytes);
std::string qStringToCp1252(const QString& text);

// The Unicode code point of one windows-1252 byte.
char32_t cp1252ToUnicode(unsigned char byte);
