#pragma once
// Byte classes of the XML reader (internal to the xml library).
//
// One 256-entry table of flags drives every scan loop. Each "...End" class
// holds the bytes that end one kind of name; every one of them includes NUL
// and '>', which end all names. Texts end with a NUL byte, so a loop that
// stops on a class containing NUL never runs past its text.

#include <cstdint>
#include <cstring>

namespace xmlbytes {

enum : uint16_t {
    Space = 1 << 0,           // XML space: tab, LF, CR, space
    NameStart = 1 << 1,       // ':' 'A'-'Z' '_' 'a'-'z' 0xC0-0xD6 0xD8-0xF6 0xF8-0xFF
    TextStop = 1 << 2,        // NUL '<' '&': ends a run of character data
    TagNameEnd = 1 << 3,      // NUL '>' space '/': tag names
    AttrNameEnd = 1 << 4,     // NUL '>' space '/' '=': attribute names
    PiNameEnd = 1 << 5,       // NUL '>' space '?': PI targets
    RootNameEnd = 1 << 6,     // NUL '>' space '[': DOCTYPE root name
    DeclNameEnd = 1 << 7,     // NUL '>' space: ELEMENT, NOTATION and NDATA names
    AttlistNameEnd = 1 << 8,  // NUL '>' space '"' '#' '\'': ATTLIST names
    EntityNameEnd = 1 << 9,   // NUL '>' space '"' '\'': ENTITY names, '#' keywords
    DoubleQuoteEnd = 1 << 10, // NUL '"': a value in double quotes
    SingleQuoteEnd = 1 << 11, // NUL '\'': a value in single quotes
    ValueWork = 1 << 12,      // '&' tab LF CR and bytes >= 0x80: an attribute value needs expanding
    IdStop = 1 << 13,         // NUL '"' '\'' '>' '[': where an external identifier's literal is sought
    High = 1 << 14,           // bytes >= 0x80: UTF-8 sequences to decode
};

struct ByteClassTable {
    uint16_t flags[256];

    constexpr ByteClassTable() : flags()
    {
        auto add = [this](unsigned char c, uint16_t f) { flags[c] |= f; };
        const uint16_t allNameEnds = TagNameEnd | AttrNameEnd | PiNameEnd | RootNameEnd | DeclNameEnd
                                     | AttlistNameEnd | EntityNameEnd;
        for (unsigned char c : {'\t', '\n', '\r', ' '}) {
            add(c, Space | allNameEnds);
            if (c != ' ')
                add(c, ValueWork);
        }
        add(0, TextStop | allNameEnds | DoubleQuoteEnd | SingleQuoteEnd | IdStop);
        add('>', allNameEnds | IdStop);
        add('<', TextStop);
        add('&', TextStop | ValueWork);
        add('/', TagNameEnd | AttrNameEnd);
        add('=', AttrNameEnd);
        add('?', PiNameEnd);
        add('[', RootNameEnd | IdStop);
        add('"', AttlistNameEnd | EntityNameEnd | DoubleQuoteEnd | IdStop);
        add('\'', AttlistNameEnd | EntityNameEnd | SingleQuoteEnd | IdStop);
        add('#', AttlistNameEnd);
        add(':', NameStart);
        add('_', NameStart);
        for (int c = 'A'; c <= 'Z'; ++c)
            add(static_cast<unsigned char>(c), NameStart);
        for (int c = 'a'; c <= 'z'; ++c)
            add(static_cast<unsigned char>(c), NameStart);
        for (int c = 0x80; c <= 0xFF; ++c) {
            add(static_cast<unsigned char>(c), ValueWork | High);
            if (c >= 0xC0 && c != 0xD7 && c != 0xF7)
                add(static_cast<unsigned char>(c), NameStart);
        }
    }
};

inline constexpr ByteClassTable kTable;

inline bool is(char c, uint16_t mask)
{
    return (kTable.flags[static_cast<unsigned char>(c)] & mask) != 0;
}

inline bool isSpace(char c) { return is(c, Space); }

// First byte at or after p that belongs to `mask` (which must contain NUL).
inline const char* scanTo(const char* p, uint16_t mask)
{
    for (;;) {
        if (is(p[0], mask))
            return p;
        if (is(p[1], mask))
            return p + 1;
        if (is(p[2], mask))
            return p + 2;
        if (is(p[3], mask))
            return p + 3;
        p += 4;
    }
}

// A name as the reader takes it: it begins at p whatever the byte is and goes
// on while the next byte is not in `endMask`. Returns one past its last byte;
// a name at a NUL is empty (nothing past a text's end is ever read).
inline const char* nameEnd(const char* p, uint16_t endMask)
{
    if (*p == 0)
        return p;
    return scanTo(p + 1, endMask);
}

// True when the text at p begins with `lit` (compared byte by byte, so a
// shorter text stops at its NUL).
inline bool startsWith(const char* p, const char* lit)
{
    for (; *lit; ++p, ++lit) {
        if (*p != *lit)
            return false;
    }
    return true;
}

// The NUL that ends the text containing p.
inline const char* textEnd(const char* p) { return p + std::strlen(p); }

// The last byte of the text containing p (p itself when p is its NUL and the
// text is empty would be before it; callers only ask inside non-empty texts).
inline const char* lastByte(const char* p) { return textEnd(p) - 1; }

// The first '>' at or after p, or the last byte of the text.
inline const char* greaterOrLast(const char* p)
{
    const char* g = std::strchr(p, '>');
    return g ? g : lastByte(p);
}

// One byte on, unless p is on its text's NUL.
inline const char* step(const char* p) { return *p ? p + 1 : p; }

} // namespace xmlbytes
