/*
 * Checks readServerNameLine, which returns the first line of ip.txt. The line ends at CRLF, at LF
 * alone, at the end of the file or at the byte in the EndOfFileCharacter case, and its spaces are
 * kept. A first line longer than kServerNameLimit fails with LineTooLong. A missing file fails
 * with a ServerNameFileError that carries the path and a hint, and a folder path fails with an
 * AppError.
 */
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
    // Written in binary so the line ends reach the file exactly as given.
    std::ofstream(path, std::ios::binary) << GetParam().content;
    EXPECT_EQ(readServerNameLine(path), GetParam().expected);
}

// LongLine passes, so the limit is at least 10000 bytes. LineAtTheLimit shows a line of exactly
// the limit is accepted, even when 100000 more bytes follow it.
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
        IpCase{"LongLine", std::string(10000, 'p') + "\r\n", std::string(10000, 'p')},
        IpCase{"LineAtTheLimit", std::string(kServerNameLimit, 'p') + "\n" + std::string(100000, 'q'),
               std::string(kServerNameLimit, 'p')}),
    [](const testing::TestParamInfo<IpCase>& info) { return std::string(info.param.name); });

TEST(ServerNameFile, MissingFileFailsWithFileNotFound)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/ip.txt";
    try {
        readServerNameLine(path);
        FAIL() << "no failure";
    } catch (const ServerNameFileError& e) {
        EXPECT_STREQ(e.what(), "File not found");
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.hint(), "ip.txt not found at " + path);
    }
}

// A first line past the limit is no server name: the read stops there
// instead of taking the whole file into memory.
TEST(ServerNameFile, AFirstLinePastTheLimitFails)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/ip.txt";
    // One byte over the limit already fails, and eight times the limit fails the same way; the
    // hint names the path.
    for (const size_t size : {kServerNameLimit + 1, 8 * kServerNameLimit}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'p') << "\n";
        try {
            readServerNameLine(path);
            FAIL() << "no failure for " << size << " bytes";
        } catch (const ServerNameFileError& e) {
            EXPECT_STREQ(e.what(), "Line too long");
            EXPECT_EQ(e.reason(), ServerNameFileError::Reason::LineTooLong);
            EXPECT_NE(e.hint().find(path), std::string::npos) << e.hint();
        }
    }
}

TEST(ServerNameFile, FolderInsteadOfFileFails)
{
    QTemporaryDir dir;
    // Only the AppError type is checked here, not the message.
    EXPECT_THROW(readServerNameLine(dir.path().toStdString()), AppError);
}
