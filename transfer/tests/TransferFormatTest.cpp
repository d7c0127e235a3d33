// The values the transfer derives from staging fields before binding them.

#include "transfer/Transfer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Each case pairs a double with the exact text quantityText must return: at most fifteen
// significant digits with trailing zeros dropped, fixed notation for decimal exponents from -5 to
// 14, otherwise scientific with an upper-case "E" and no plus sign, and "INF" for infinity.
struct QuantityCase {
    double value;
    const char* text;
};

const QuantityCase kQuantities[] = {
    {0, "0"},
    {1, "1"},
    {10, "10"},
    {1.5, "1.5"},
    {-2.25, "-2.25"},
    {0.1, "0.1"},
    {12.3456, "12.3456"},
    {123456.789, "123456.789"},
    {1.0 / 3, "0.333333333333333"},
    {2.0 / 3, "0.666666666666667"},
    {9.9999999999999995, "10"},           // the fifteenth digit carries over
    {100000000000000.0, "100000000000000"}, // exponent 14: still fixed
    {1e15, "1E15"},                       // exponent 15: scientific
    {1.5e20, "1.5E20"},
    {-1.5e20, "-1.5E20"},
    {0.00001, "0.00001"},                 // the smallest magnitude in fixed notation
    {0.00005, "0.00005"},
    {0.000001, "1E-6"},
    {0.0000025, "2.5E-6"},
    {std::numeric_limits<double>::infinity(), "INF"},
};

TEST(QuantityText, GeneralFormatWithFifteenDigits)
{
    for (const QuantityCase& c : kQuantities)
        EXPECT_EQ(transferformat::quantityText(c.value), c.text) << "value " << c.value;
}

// The stored lot is the text before the first '+', with leading and trailing blanks and control
// bytes (tab, 0x01, CR, LF) trimmed. Byte 0xA0 is kept, and an sttype that starts with '+' or is
// empty gives "".
struct LineTypeCase {
    const char* sttype;
    const char* stored;
};

const LineTypeCase kLineTypes[] = {
    {"12-05-25/LOT1+X", "12-05-25/LOT1"},
    {"12-05-25/LOT1 + X", "12-05-25/LOT1"},
    {"+LOT", ""},
    {"A+B+C", "A"},
    {"  LOT7  ", "LOT7"},
    {"\t\x01LOT\r\n", "LOT"},
    {"LOT\xA0", "LOT\xA0"}, // 160 is not a blank
    {"", ""},
    {"+", ""},
};

TEST(LineTypeText, CutAtTheFirstPlusAndTrimmed)
{
    for (const LineTypeCase& c : kLineTypes)
        EXPECT_EQ(transferformat::lineTypeText(c.sttype), c.stored) << "sttype \"" << c.sttype << '"';
}

// The target is the folder, a '/', and the document's last path component, with its case and
// spaces kept. An empty folder, or a document with no file name (empty or ending in '/'), gives
// "", and that means no move.
struct TargetCase {
    const char* folder;
    const char* document;
    const char* target;
};

const TargetCase kTargets[] = {
    {"/srv/archive", "/srv/intake/note.xml", "/srv/archive/note.xml"},
    {"/srv/archive", "note.xml", "/srv/archive/note.xml"},
    {"/srv/archive", "/a/b/c/d e.XML", "/srv/archive/d e.XML"},
    {"relative", "/srv/intake/note.xml", "relative/note.xml"},
    {"", "/srv/intake/note.xml", ""},  // no archive folder: no move
    {"/srv/archive", "/srv/intake/", ""},
    {"/srv/archive", "", ""},
};

TEST(ArchiveTarget, FolderThenTheDocumentsOwnName)
{
    for (const TargetCase& c : kTargets)
        EXPECT_EQ(transferformat::archiveTarget(c.folder, c.document), c.target)
            << "folder \"" << c.folder << "\", document \"" << c.document << '"';
}

} // namespace
