#include "core/AppError.h"
#include "core/ServerNameFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

struct IpCase {
    const char* name;
    std::string content;
    std::string expected;
};

class ServerNameLine : public testing::TestWithParam<IpCase> {};

TEST_P(ServerNameLine, FirstLineIsTheServerName)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/ip.txt";
    std::ofstream(path, std::ios::binary) << GetParam().content;
    EXPECT_EQ(readServerNameLine(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNameLine,
    testing::Values(
        IpCase{"CrLfLines", "  server:/db/a.fdb  \r\nsecond\r\n", "  server:/db/a.fdb  "},
        // Files written on this platform end lines with a line feed alone.
        IpCase{"LfLines", "/srv/local.fdb\nsecond\n", "/srv/local.fdb"},
        IpCase{"EmptyFirstLine", "\r\nserver\r\n", ""},
        IpCase{"EmptyFile", "", ""},
        IpCase{"NoLineEnd", "host:/x.fdb", "host:/x.fdb"},
        IpCase{"EndOfFileCharacter", std::string("abc\x1A" "def", 7), "abc"},
        IpCase{"LongLine", std::string(10000, 'p') + "\r\n", std::string(10000, 'p')}),
    [](const testing::TestParamInfo<IpCase>& info) { return std::string(info.param.name); });

TEST(ServerNameFile, MissingFileFailsWithFileNotFound)
{
    QTemporaryDir dir;
    try {
        readServerNameLine(dir.path().toStdString() + "/ip.txt");
        FAIL() << "no failure";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
}

TEST(ServerNameFile, FolderInsteadOfFileFails)
{
    QTemporaryDir dir;
    EXPECT_THROW(readServerNameLine(dir.path().toStdString()), AppError);
}
