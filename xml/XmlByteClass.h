#pragma once
// Byte classes of the XML reader (internal to the xml library).
//
// One 256-entry table of flags drives every scan loop. Each "...End" class
// holds the bytes that end one kind of name; every one of them includes NUL
// and '>', which end all names. Texts end with a NUL byte, so a loop that
// stops on a class containing NUL never runs past its text.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define XMLBYTES_BLOCKS 1
#endif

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

// Copies n bytes between buffers that do not overlap; short runs without a
// library call.
inline void copyBytes(char* to, const char* from, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16 && n <= 32) {
        uint64_t part[4];
        std::memcpy(&part[0], from, 16);
        std::memcpy(&part[2], from + n - 16, 16);
        std::memcpy(to, &part[0], 16);
        std::memcpy(to + n - 16, &part[2], 16);
    } else if (n > 32) {
        std::memcpy(to, from, n);
    }
}

// True when the n bytes at a and at b are the same; short runs without a
// library call.
inline bool sameBytes(const char* a, const char* b, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64_t a1, a2, b1, b2;
        std::memcpy(&a1, a, 8);
        std::memcpy(&a2, a + n - 8, 8);
        std::memcpy(&b1, b, 8);
        std::memcpy(&b2, b + n - 8, 8);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a1, a2, b1, b2;
        std::memcpy(&a1, a, 4);
        std::memcpy(&a2, a + n - 4, 4);
        std::memcpy(&b1, b, 4);
        std::memcpy(&b2, b + n - 4, 4);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    if (n < 4)
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    return std::memcmp(a, b, n) == 0;
}

// Replaces the bytes of s (which must not hold them). A string that is
// already as long or longer is overwritten in place and cut, which needs no
// library call: names and values read again and again into the same strings
// mostly take this way.
template <class String>
inline void assignBytes(String& s, const char* p, size_t n)
{
    if (s.size() >= n) {
        copyBytes(s.data(), p, n);
        s.erase(n);
    } else {
        s.clear();
        s.append(p, n);
    }
}

// ---------------------------------------------------------------------------
// Block scans: 16 bytes at a time, for texts that may be read ReadAhead bytes
// past every position up to their NUL (the document buffer; see
// TXmlParser::inPaddedText). Each one stops at the same byte as scanTo with
// its class; where the block test takes in more bytes than the class (other
// control bytes), the table decides.

#ifdef XMLBYTES_BLOCKS

inline __m128i loadBlock(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i bytesOf(char c) { return _mm_set1_epi8(c); }
inline unsigned bitsOf(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
// Bytes 0x00 to `top` (unsigned).
inline __m128i upTo(__m128i v, char top) { return _mm_cmpeq_epi8(_mm_min_epu8(v, bytesOf(top)), v); }

// The first byte of class `mask` at or after p; `candidates` marks, in a
// block, every byte of the class and perhaps some others.
template <class Candidates>
inline const char* blockScan(const char* p, uint16_t mask, Candidates candidates)
{
    for (;; p += 16) {
        for (unsigned bits = bitsOf(candidates(loadBlock(p))); bits; bits &= bits - 1) {
            const char* q = p + __builtin_ctz(bits);
            if (is(*q, mask))
                return q;
        }
    }
}

// The first byte that is not XML space.
inline const char* blockSkipSpace(const char* p)
{
    for (;; p += 16) {
        const __m128i v = loadBlock(p);
        const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(' ')), _mm_cmpeq_epi8(v, bytesOf('\t'))),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf('\n')), _mm_cmpeq_epi8(v, bytesOf('\r'))));
        const unsigned other = ~bitsOf(space) & 0xFFFFu;
        if (other)
            return p + __builtin_ctz(other);
    }
}

// The end of a run of character data: its first NUL, '<' or '&'. `high`
// tells whether the run holds bytes of 0x80 and more; `irregular` whether
// its whitespace may be anything but single blanks between words (XML space
// other than a blank, or a blank followed by XML space or by the end of the
// run; other control bytes count too, which only costs a needless
// normalization). A blank at the very start is not looked at.
inline const char* blockTextRun(const char* p, bool& high, bool& irregular)
{
    unsigned highBits = 0;
    unsigned odd = 0;
    for (;; p += 16) {
        const __m128i v = loadBlock(p);
        const unsigned stop = bitsOf(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                               _mm_cmpeq_epi8(v, bytesOf('<'))),
                                                  _mm_cmpeq_epi8(v, bytesOf('&'))));
        const unsigned blank = bitsOf(_mm_cmpeq_epi8(v, bytesOf(' ')));
        const unsigned control = bitsOf(upTo(v, 0x1F));
        const unsigned inRun = stop ? (stop & (0u - stop)) - 1 : 0xFFFFu;
        unsigned next = blank | control | stop;
        if ((blank & 0x8000u) && is(p[16], Space | TextStop))
            next |= 0x10000u;
        highBits |= bitsOf(v) & inRun;
        odd |= ((blank & (next >> 1)) | control) & inRun;
        if (stop) {
            high = highBits != 0;
            irregular = odd != 0;
            return p + __builtin_ctz(stop);
        }
    }
}

// The end of a name (as nameEnd): the first byte of `endMask`, which holds
// NUL, '>', XML space and the bytes given.
template <char... Extra>
inline const char* blockNameEnd(const char* p, uint16_t endMask)
{
    if (*p == 0)
        return p;
    return blockScan(p + 1, endMask, [](__m128i v) {
        __m128i m = _mm_or_si128(upTo(v, ' '), _mm_cmpeq_epi8(v, bytesOf('>')));
        ((m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytesOf(Extra)))), ...);
        return m;
    });
}

#endif

} // namespace xmlbytes
