/*
 * Checks the windows-1252 conversions: all 256 bytes survive a round trip, accented letters and
 * the euro sign map both ways, and a character outside the code page becomes "?".
 */
#include "core/Cp1252.h"

#include <gtest/gtest.h>

TEST(Cp1252, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(qStringToCp1252(cp1252ToQString(all)), all);
}

TEST(Cp1252, AccentsAndEuro)
{
    EXPECT_EQ(cp1252ToQString("Unit\xE9 \x80"), QString::fromUtf8("Unité €"));
    EXPECT_EQ(qStringToCp1252(QString::fromUtf8("Quantité 5 € œ")), "Quantit\xE9 5 \x80 \x9C");
    EXPECT_EQ(qStringToCp1252(QString::fromUtf8("Ω")), "?");
}
