#pragma once
// Integer syntax of character references (internal to the xml library).

#include <cstdint>
#include <string_view>

namespace xmlbytes {

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One or more hexadecimal digits and nothing else, at most 32 bits (read as
// a two's-complement int, as the platform does).
inline bool parseHexDigits(std::string_view s, int& value)
{
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (const char c : s) {
        const int d = hexValue(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull)
            return false;
    }
    value = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

// The platform's integer syntax: optional leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after '$', 'x', 'X', "0x" or
// "0X". Anything else, the empty text included, is no integer. Decimal values
// must fit 32 bits.
inline bool parsePlatformInteger(std::string_view s, int& value)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::string_view rest = s.substr(i);
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        rest.remove_prefix(1);
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        rest.remove_prefix(2);
    else {
        if (rest.empty())
            return false;
        int64_t v = 0;
        for (const char c : rest) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
            if (v > 2147483648LL)
                return false;
        }
        if (negative)
            v = -v;
        if (v > INT32_MAX || v < INT32_MIN)
            return false;
        value = static_cast<int>(v);
        return true;
    }
    int hex = 0;
    if (!parseHexDigits(rest, hex))
        return false;
    value = negative ? static_cast<int>(0u - static_cast<uint32_t>(hex)) : hex;
    return true;
}

} // namespace xmlbytes
