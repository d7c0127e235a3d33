/*
 * Converts between windows-1252 bytes and UTF-16, one code unit per byte. Bytes 0x80 to 0x9F go
 * through a 32-entry table, and every other byte maps to the code point of the same value. The
 * reverse direction searches that table.
 */
#include "core/Cp1252.h"

#include <array>

namespace {

// 0x80..0x9F; the rest of the table is the identity.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Reverse lookup: the identity ranges are tried first, then a linear scan of the table. Anything
// else, a surrogate half included, becomes '?'.
unsigned char unicodeToCp1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    for (unsigned i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    }
    return '?';
}

} // namespace

char32_t cp1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHigh[byte - 0x80];
    return byte;
}

QString cp1252ToQString(std::string_view bytes)
{
    QString out;
    // Sized up front, since each byte yields exactly one UTF-16 unit.
    out.resize(static_cast<qsizetype>(bytes.size()));
    QChar* dst = out.data();
    for (unsigned char b : bytes)
        *dst++ = QChar(static_cast<char16_t>(cp1252ToUnicode(b)));
    return out;
}

std::string qStringToCp1252(const QString& text)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text)
        out.push_back(static_cast<char>(unicodeToCp1252(c.unicode())));
    return out;
}
