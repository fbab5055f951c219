// White space, hexadecimal digits and the hexadecimal number reader that the settings file
// and the monitor share (each keeps its own rule for numbers too large for it).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/dos/text_scan.h"

TEST(HexDigitOf, EveryDigitInBothCasesAndNothingElse) {
    const std::string digits = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(hex_digit_of(digits[v]), v);
        EXPECT_EQ(hex_digit_of(static_cast<char>(std::tolower(digits[v]))), v);
    }
    for (char c : std::string("gG/:@`x \xff") + '\0') EXPECT_EQ(hex_digit_of(c), -1) << int(c);
}

TEST(IsSpace, TheSixCharactersOfTheCLocale) {
    int count = 0;
    for (int c = -128; c < 128; ++c) count += is_space(static_cast<char>(c));
    EXPECT_EQ(count, 6);
    for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(is_space(c)) << int(c);
}

TEST(HexNumberRead, KeepsTheLow32BitsAndSaysWhenThereWereMore) {
    struct Case {
        std::string text;
        bool ok;
        bool negative;
        uint32_t low32;
        bool above;
        size_t end;
    } cases[] = {
        {" \n-0x1fz", true, true, 0x1F, false, 7},
        {"FFFFFFFF", true, false, 0xFFFFFFFF, false, 8},
        {"123456789", true, false, 0x23456789, true, 9},
        {"10000000000000005", true, false, 0x5, true, 17},
        {"000000000000000012", true, false, 0x12, false, 18},   // leading zeros are not more
        {"0x", true, false, 0, false, 1},                        // the 0 is the number
        {"+", false, false, 0, false, 0},
        {"", false, false, 0, false, 0},
    };
    for (const auto& c : cases) {
        HexNumber n;
        n.end = 99;
        ASSERT_EQ(hex_number_read(c.text, n), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(n.end, 99u) << "untouched: " << c.text;
            continue;
        }
        EXPECT_EQ(n.negative, c.negative) << c.text;
        EXPECT_EQ(n.low32, c.low32) << c.text;
        EXPECT_EQ(n.above_32_bits, c.above) << c.text;
        EXPECT_EQ(n.end, c.end) << c.text;
    }
}
