#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

std::string esc(const std::string& rest) { return "\x1b" + rest; }

// Every form a terminal sends for a key, with the PC codes it must give.
const std::vector<Case> CASES = {
    {"printable", "aZ9 %~", {'a', 'Z', '9', ' ', '%', '~'}},
    {"enter CR", "\r", {13}},
    {"enter LF", "\n", {13}},
    {"backspace DEL", "\x7f", {8}},
    {"backspace BS", "\x08", {8}},
    {"tab", "\t", {9}},
    {"ctrl letters", "\x01\x03\x11\x13\x1a", {1, 3, 17, 19, 26}},
    {"ctrl-@", std::string(1, '\0'), {0, 3}},
    {"lone esc", esc(""), {27}},
    {"esc esc", esc("\x1b"), {27, 27}},
    {"esc then enter", esc("\r"), {27, 13}},
    {"up csi", esc("[A"), {0, 72}},
    {"down csi", esc("[B"), {0, 80}},
    {"right csi", esc("[C"), {0, 77}},
    {"left csi", esc("[D"), {0, 75}},
    {"up ss3", esc("OA"), {0, 72}},
    {"down ss3", esc("OB"), {0, 80}},
    {"right ss3", esc("OC"), {0, 77}},
    {"left ss3", esc("OD"), {0, 75}},
    {"home csi H", esc("[H"), {0, 71}},
    {"home ss3 H", esc("OH"), {0, 71}},
    {"home 1~", esc("[1~"), {0, 71}},
    {"home 7~", esc("[7~"), {0, 71}},
    {"end csi F", esc("[F"), {0, 79}},
    {"end ss3 F", esc("OF"), {0, 79}},
    {"end 4~", esc("[4~"), {0, 79}},
    {"end 8~", esc("[8~"), {0, 79}},
    {"ins", esc("[2~"), {0, 82}},
    {"del", esc("[3~"), {0, 83}},
    {"pgup", esc("[5~"), {0, 73}},
    {"pgdn", esc("[6~"), {0, 81}},
    {"F1 xterm", esc("OP"), {0, 59}},
    {"F2 xterm", esc("OQ"), {0, 60}},
    {"F3 xterm", esc("OR"), {0, 61}},
    {"F4 xterm", esc("OS"), {0, 62}},
    {"F1 vt220", esc("[11~"), {0, 59}},
    {"F2 vt220", esc("[12~"), {0, 60}},
    {"F3 vt220", esc("[13~"), {0, 61}},
    {"F4 vt220", esc("[14~"), {0, 62}},
    {"F5", esc("[15~"), {0, 63}},
    {"F6", esc("[17~"), {0, 64}},
    {"F7", esc("[18~"), {0, 65}},
    {"F8", esc("[19~"), {0, 66}},
    {"F9", esc("[20~"), {0, 67}},
    {"F10", esc("[21~"), {0, 68}},
    {"F1 linux", esc("[[A"), {0, 59}},
    {"F2 linux", esc("[[B"), {0, 60}},
    {"F5 linux", esc("[[E"), {0, 63}},
    {"ctrl-up reduced", esc("[1;5A"), {0, 72}},
    {"shift-end reduced", esc("[1;2F"), {0, 79}},
    {"shift-F1 reduced", esc("[1;2P"), {0, 59}},
    {"ctrl-F5 reduced", esc("[15;5~"), {0, 63}},
    {"ctrl-del reduced", esc("[3;5~"), {0, 83}},
    {"rxvt shift-del", esc("[3$"), {0, 83}},
    {"rxvt ctrl-home", esc("[7^"), {0, 71}},
    {"old xterm modified ss3", esc("O5A"), {0, 72}},
    {"shift-tab", esc("[Z"), {0, 15}},
    {"keypad enter", esc("OM"), {13}},
    {"keypad digit", esc("Op"), {'0'}},
    {"alt-q", esc("q"), {0, 16}},
    {"alt-p", esc("p"), {0, 25}},
    {"alt-a", esc("a"), {0, 30}},
    {"alt-l", esc("l"), {0, 38}},
    {"alt-z", esc("z"), {0, 44}},
    {"alt-m", esc("m"), {0, 50}},
    {"alt-g", esc("g"), {0, 34}},
    {"alt-G shifted", esc("G"), {0, 34}},
    {"alt-O alone", esc("O"), {0, 24}},
    {"alt-1", esc("1"), {0, 120}},
    {"alt-0", esc("0"), {0, 129}},
    {"utf-8 two bytes", "\xc3\xa9", {0x82}},             // é
    {"utf-8 box corner", "\xe2\x94\x8c", {0xDA}},        // ┌
    {"utf-8 smiley glyph", "\xe2\x98\xba", {0x01}},      // ☺
    {"utf-8 house", "\xe2\x8c\x82", {0x7F}},             // ⌂
    {"utf-8 no-break space", "\xc2\xa0", {0xFF}},
    {"utf-8 without cp437", "\xe2\x82\xac" "x", {'x'}},  // € has no code
    {"utf-8 four bytes dropped", "\xf0\x9f\x98\x80" "y", {'y'}},
    {"utf-8 overlong dropped", "\xc0\xaf" "\xe0\x80\xaf" "z", {'z'}},
    {"utf-8 stray continuation", "\x80" "a", {'a'}},
    {"utf-8 cut by ascii", "\xc3" "a", {'a'}},
    {"utf-8 unfinished at end", "b\xe2\x94", {'b'}},
    {"unknown csi swallowed", esc("[99~") + "a", {'a'}},
    {"unknown final swallowed", esc("[5;3X") + "a", {'a'}},
    {"private csi swallowed", esc("[?1;2c") + "a", {'a'}},
    {"focus report swallowed", esc("[I") + "a", {'a'}},
    {"unknown linux swallowed", esc("[[Z") + "a", {'a'}},
    {"unknown ss3 swallowed", esc("Oz") + "a", {'a'}},
    {"unfinished csi swallowed", esc("[12"), {}},
    {"unfinished csi before a key", esc("[1") + "\r", {13}},
    {"alt punctuation swallowed", esc("!") + "a", {'a'}},
    {"runaway sequence swallowed", esc("[" + std::string(60, '1')) + "~a", {'a'}},
    {"keys in a row", "q" + esc("[A") + esc("OP") + "\r", {'q', 0, 72, 0, 59, 13}},
};

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, GivesThePcCodes) {
    const Case& c = GetParam();
    EXPECT_EQ(decode_keys(c.bytes), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTable, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A sequence that arrives in pieces waits for the rest while the delay runs, and is one key
// when it is complete; only when the delay runs out is a lone ESC an Esc.
TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    for (std::string prefix : {esc(""), esc("["), esc("[1"), esc("[1;"), esc("["), esc("O"), std::string("\xe2\x94")}) {
        SCOPED_TRACE(prefix.substr(1));
        KeyDecode k = decode_key(prefix, false);
        EXPECT_EQ(k.consumed, 0u);
        k = decode_key(prefix, true);
        EXPECT_EQ(k.consumed, prefix.size()) << "the delay ran out: the bytes are used up";
    }
    EXPECT_EQ(decode_key(esc(""), true).count, 1);
    EXPECT_EQ(decode_key(esc(""), true).codes[0], 27);
    EXPECT_EQ(decode_key(esc("["), true).count, 0);   // an unfinished sequence leaks nothing

    KeyDecode k = decode_key(esc("[15~") + "x", false);
    EXPECT_EQ(k.consumed, 5u);
    ASSERT_EQ(k.count, 2);
    EXPECT_EQ(k.codes[0], 0);
    EXPECT_EQ(k.codes[1], 63);
}

// Bytes that carry the times they came, decoded as the terminal backend does at `now`: the
// codes up to where it would wait, and how long it would wait (0: nothing left).
struct Timed {
    std::vector<int> codes;
    uint64_t wait_ms = 0;
};
Timed decode_timed(std::string bytes, std::vector<uint64_t> arrived, uint64_t now, uint64_t delay = 25) {
    Timed t;
    while (!bytes.empty()) {
        const TimedDecode d = decode_timed_key(bytes, arrived, now, delay);
        if (d.key.consumed == 0) {
            t.wait_ms = d.wait_ms;
            break;
        }
        for (int i = 0; i < d.key.count; ++i) t.codes.push_back(d.key.codes[i]);
        bytes.erase(0, d.key.consumed);
        arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(d.key.consumed));
    }
    return t;
}

// A sequence is the bytes that came close together: a pause of the ESC delay between two
// bytes ends it, however late they are read; a lone Esc is Esc once its delay has passed
// since it came.
TEST(KeyDecoder, BytesKeepTheirOwnTimes) {
    struct TimedCase {
        const char* name;
        std::string bytes;
        std::vector<uint64_t> arrived;
        uint64_t now;
        std::vector<int> codes;
        uint64_t wait_ms;
    };
    const TimedCase cases[] = {
        {"esc then v half a second later", esc("v"), {0, 500}, 600, {27, 'v'}, 0},
        {"esc then v at once is alt-v", esc("v"), {0, 0}, 600, {0, 47}, 0},
        {"esc then v just inside the delay", esc("v"), {0, 24}, 600, {0, 47}, 0},
        {"esc then v just past the delay", esc("v"), {0, 25}, 600, {27, 'v'}, 0},
        {"cursor key in one write", esc("[A"), {100, 100, 100}, 100, {0, 72}, 0},
        {"cursor key in pieces inside the delay", esc("[A"), {100, 110, 120}, 120, {0, 72}, 0},
        {"sequence broken by a pause", esc("[A"), {0, 30, 30}, 40, {27, '[', 'A'}, 0},
        {"lone esc still inside its delay", esc(""), {100}, 110, {}, 15},
        {"lone esc whose delay has passed", esc(""), {100}, 125, {27}, 0},
        {"esc esc v typed apart", esc("\x1b" "v"), {0, 500, 1000}, 1000, {27, 27, 'v'}, 0},
        {"key then a fresh esc", "a" + esc(""), {0, 90}, 100, {'a'}, 15},
        {"unfinished csi dropped at a pause", esc("[1") + "x", {0, 0, 0, 400}, 400, {'x'}, 0},
        {"character split by a pause", "\xe2\x94\x80", {0, 0, 300}, 400, {}, 0},
        {"F2 of an old xterm late in its delay", esc("OQ"), {0, 20, 40}, 40, {0, 60}, 0},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Timed t = decode_timed(c.bytes, c.arrived, c.now);
        EXPECT_EQ(t.codes, c.codes);
        EXPECT_EQ(t.wait_ms, c.wait_ms);
    }
}

// Never a code 0 on its own: 0 always announces a scan code.
TEST(KeyDecoder, EverySingleByteGivesAWholeKey) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::vector<int> codes = decode_keys(std::string(1, static_cast<char>(b)));
        if (codes.empty()) continue;
        if (codes[0] == 0) {
            ASSERT_EQ(codes.size(), 2u);
            EXPECT_NE(codes[1], 0);
        } else {
            EXPECT_EQ(codes.size(), 1u);
        }
    }
}

}  // namespace
