// Number reading and argument parsing of the monitor, as pure functions.
#include <gtest/gtest.h>

#include <string>

#include "edit/monitor_args.h"

TEST(ReadHex32, ReadsLikeStrtoulOnA32BitLong) {
    struct Case {
        std::string text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"1F", true, 0x1F},
        {"1f", true, 0x1F},
        {"0x1F", true, 0x1F},
        {"0X1f", true, 0x1F},
        {"  \t\v\f12", true, 0x12},
        {"+10", true, 0x10},
        {"-1", true, 0xFFFFFFFF},
        {"-10", true, 0xFFFFFFF0},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", true, 0xFFFFFFFF},            // too large: saturates
        {"-100000000", true, 0xFFFFFFFF},           // too large with a sign: still saturates
        {"00000000000000000012", true, 0x12},      // leading zeros are no overflow
        {"12xyz", true, 0x12},                     // stops at the first other character
        {"0x", true, 0},                           // a prefix without digits is the number 0
        {"0xg", true, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"x12", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"G", false, 0},
        {"\xff", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(read_hex32(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 0xDEADBEEF) << '"' << c.text << '"';
    }
}

TEST(ReadHex32, NeverReadsPastTheView) {
    // The view ends before the digits that follow it in memory.
    const std::string text = "0x12345";
    uint32_t v = 0;
    ASSERT_TRUE(read_hex32(std::string_view(text).substr(0, 3), v));
    EXPECT_EQ(v, 0x1u);
    ASSERT_TRUE(read_hex32(std::string_view(text).substr(0, 2), v));   // "0x": the 0
    EXPECT_EQ(v, 0u);
}

TEST(ParseArguments, TokensStartEndValue) {
    struct Case {
        std::string args;
        uint32_t start_before;
        uint32_t start, end, value;
        int tokens;
        std::string third;
    } cases[] = {
        {"", 0x40, 0x40, 0xBF, MONITOR_NOT_GIVEN, 0, ""},
        {"123", 0, 0x120, 0x19F, MONITOR_NOT_GIVEN, 1, ""},
        {"100,105", 0, 0x100, 0x105, MONITOR_NOT_GIVEN, 2, ""},
        {",1F0", 0, 0x1F0, 0x26F, MONITOR_NOT_GIVEN, 1, ""},      // a leading comma is a separator
        {"1,,2", 0, 0x0, 0x2, MONITOR_NOT_GIVEN, 2, ""},           // runs of separators are one
        {"105,10A,AA", 0, 0x100, 0x10A, 0xAA, 3, "AA"},
        {" 0 \t 1ff\r\nabc ", 0x50, 0x0, 0x1FF, 0xABC, 3, "abc"},
        {"zz,10", 0x70, 0x70, 0x10, MONITOR_NOT_GIVEN, 2, ""},     // no number: start kept
        {"10,zz,5", 0, 0x10, 0x8F, 0x5, 3, "5"},                   // no number: end defaults
        {"0,1FF,hello", 0, 0x0, 0x1FF, MONITOR_NOT_GIVEN, 3, "hello"},
        {"123456", 0, 0x23450, 0x234CF, MONITOR_NOT_GIVEN, 1, ""}, // held to 20 bits
        {"-1", 0, 0xFFFF0, 0x10006F, MONITOR_NOT_GIVEN, 1, ""},
        {"0,FFFFFFFF", 0, 0, 0x7F, MONITOR_NOT_GIVEN, 2, ""},      // all bits set means "not given"
    };
    for (const auto& c : cases) {
        MonitorState m;
        m.start = c.start_before;
        m.end = 0x1234;
        m.value = 0x5678;
        const ArgumentScan scan = parse_arguments(c.args, m);
        EXPECT_EQ(m.start, c.start) << c.args;
        EXPECT_EQ(m.end, c.end) << c.args;
        EXPECT_EQ(m.value, c.value) << c.args;
        EXPECT_EQ(scan.tokens, c.tokens) << c.args;
        EXPECT_EQ(std::string(scan.third), c.third) << c.args;
    }
}

TEST(ParseArguments, ScanPositionRestsAfterTheThirdToken) {
    MonitorState m;
    const std::string args = "0,1FF,41, 42,43";
    ArgumentScan scan = parse_arguments(args, m);
    EXPECT_EQ(args.substr(scan.scan), ", 42,43");
    scan = parse_arguments("0,1FF", m);
    EXPECT_EQ(scan.scan, 5u);
}

TEST(NextToken, SplitsAtCommaBlankTabLfCrButNotOtherBytes) {
    const std::string line = ",a\vb, \t\r\nc\fd,";
    size_t pos = 0;
    std::string_view tok;
    std::vector<std::string> got;
    while (next_token(line, pos, tok)) got.emplace_back(tok);
    EXPECT_EQ(got, (std::vector<std::string>{"a\vb", "c\fd"}));
    EXPECT_EQ(pos, line.size());
}
