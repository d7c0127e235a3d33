/*
 * Checks LineList, a list of text entries. append stores each entry byte for byte, and entry
 * returns "" for any index outside the list. A changed callback runs after each append or clear.
 * An append sink, while set, takes appended entries in place of the list. setFromEditedText
 * replaces the whole list with the lines of an operator's text.
 */
#include "core/LineList.h"

#include <gtest/gtest.h>

// Index 1 is one past the end and -1 is before the start; both, like 6, return "" instead of
// failing.
TEST(LineList, EntryPastTheEndIsEmpty)
{
    LineList list;
    list.append("a");
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.entry(1), "");
    EXPECT_EQ(list.entry(6), "");
    EXPECT_EQ(list.entry(-1), "");
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(LineList, AppendKeepsTheEntryUnchanged)
{
    LineList list;
    const std::string withBreaks = "first\r\nsecond\nthird \xE9\x80";
    const std::string longText(5000, 'x');
    list.append(withBreaks);
    list.append(longText);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.entry(0), withBreaks);
    EXPECT_EQ(list.entry(1), longText);
}

TEST(LineList, ChangedCallbackFollowsEveryChange)
{
    LineList list;
    int changes = 0;
    list.setChangedCallback([&] { ++changes; });
    list.append("a");
    list.append("b");
    list.clear();
    EXPECT_EQ(changes, 3);
}

// While the sink is set, appends reach only the sink, with embedded NUL bytes kept; the list and
// the callback see nothing. Setting an empty function restores normal appends.
TEST(LineList, SinkTakesTheEntriesInsteadOfTheList)
{
    LineList list;
    list.append("kept");
    int changes = 0;
    list.setChangedCallback([&] { ++changes; });
    std::vector<std::string> sunk;
    list.setAppendSink([&](const std::string& entry) { sunk.push_back(entry); });
    list.append("a");
    list.append(std::string("b\0c", 3));
    EXPECT_EQ(sunk, (std::vector<std::string>{"a", std::string("b\0c", 3)}));
    EXPECT_EQ(list.lines(), std::vector<std::string>{"kept"});
    EXPECT_EQ(changes, 0);
    list.setAppendSink({});
    list.append("d");
    EXPECT_EQ(list.lines(), (std::vector<std::string>{"kept", "d"}));
    EXPECT_EQ(changes, 1);
}

struct EditCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

class LineListEdit : public testing::TestWithParam<EditCase> {};

// The old entry is replaced, not kept in front of the edited lines.
TEST_P(LineListEdit, OperatorTextBecomesTheList)
{
    LineList list;
    list.append("old");
    list.setFromEditedText(GetParam().text);
    EXPECT_EQ(list.lines(), GetParam().expected);
}

// Lines split at LF or CRLF and one final break is dropped, so "A\n\n" gives A plus one empty
// line. Empty text gives an empty list, and bytes above 127 are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineListEdit,
    testing::Values(EditCase{"ThreeLinesAndFinalBreak", "A\nB\nC\n", {"A", "B", "C"}},
                    EditCase{"NoFinalBreak", "A\nB", {"A", "B"}},
                    EditCase{"CrLf", "A\r\nB\r\n", {"A", "B"}},
                    EditCase{"EmptyLineInside", "A\n\nB\n", {"A", "", "B"}},
                    EditCase{"TwoFinalBreaks", "A\n\n", {"A", ""}},
                    EditCase{"Empty", "", {}},
                    EditCase{"AccentsKept", "Unit\xE9\n\x80", {"Unit\xE9", "\x80"}}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });
