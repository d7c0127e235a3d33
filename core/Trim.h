#pragma once
// Trimming as the system does it everywhere: the characters of codes 0 to 32
// (blanks and control characters) are removed from both ends.

#include <string>
#include <string_view>

inline std::string trimmed(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return std::string(text.substr(begin, end - begin));
}
