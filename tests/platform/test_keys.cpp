// The key names stand for the PC's own codes: this table is the one place that spells them
// as numbers, so that a wrong name cannot hide behind a decoder and a test that share it.
#include <gtest/gtest.h>

#include "platform/console/keys.h"

namespace {

struct Code {
    const char* name;
    int value;
    int pc;
};

const Code CODES[] = {
    {"EXTENDED", key::EXTENDED, 0}, {"BELL", key::BELL, 7},        {"BACKSPACE", key::BACKSPACE, 8},
    {"TAB", key::TAB, 9},           {"LF", key::LF, 10},           {"CR", key::CR, 13},
    {"ENTER", key::ENTER, 13},      {"ESC", key::ESC, 27},         {"ctrl A", key::ctrl('A'), 1},
    {"ctrl Z", key::ctrl('Z'), 26}, {"CTRL_AT", key::CTRL_AT, 3},  {"SHIFT_TAB", key::SHIFT_TAB, 15},
    {"F1", key::F1, 59},            {"F2", key::F2, 60},           {"F10", key::F10, 68},
    {"F11", key::F11, 133},         {"F12", key::F12, 134},        {"HOME", key::HOME, 71},
    {"UP", key::UP, 72},            {"PGUP", key::PGUP, 73},       {"LEFT", key::LEFT, 75},
    {"RIGHT", key::RIGHT, 77},      {"END", key::END, 79},         {"DOWN", key::DOWN, 80},
    {"PGDN", key::PGDN, 81},        {"INS", key::INS, 82},         {"DEL", key::DEL, 83},
    {"alt Q", key::alt('Q'), 16},   {"alt P", key::alt('P'), 25},  {"alt A", key::alt('A'), 30},
    {"alt L", key::alt('L'), 38},   {"alt Z", key::alt('Z'), 44},  {"alt M", key::alt('M'), 50},
    {"ALT_G", key::ALT_G, 34},      {"alt 1", key::ALT_DIGIT[1], 120}, {"alt 9", key::ALT_DIGIT[9], 128},
    {"alt 0", key::ALT_DIGIT[0], 129}, {"ALT_MINUS", key::ALT_MINUS, 130}, {"ALT_EQUALS", key::ALT_EQUALS, 131},
};

TEST(KeyNames, AreThePcCodes) {
    for (const Code& c : CODES) EXPECT_EQ(c.value, c.pc) << c.name;
}

// The Alt rows follow the keyboard: Q..P, A..L, Z..M, each row's scan codes counting up.
TEST(KeyNames, AltLettersFollowTheKeyboardRows) {
    for (const char* row : {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"})
        for (int i = 1; row[i]; ++i) EXPECT_EQ(key::alt(row[i]), key::alt(row[0]) + i) << row[i];
}

TEST(KeyNames, EnterIsCrOrLf) {
    EXPECT_TRUE(key::is_enter(13));
    EXPECT_TRUE(key::is_enter(10));
    for (int c : {0, 9, 12, 14, 27, int{'M'}, int{'J'}}) EXPECT_FALSE(key::is_enter(c)) << c;
}

}  // namespace
