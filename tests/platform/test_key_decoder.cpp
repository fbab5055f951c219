/*
 * Checks how terminal bytes become PC key codes, in three ways that keep no state between them. A
 * parameterised table feeds whole byte strings to decode_keys and compares the full code list.
 * Direct calls to decode_key show when a prefix waits and when it is used up. A small loop around
 * decode_timed_key plays the part of the terminal backend, taking keys off the front of a buffer
 * until it is empty or the decoder asks to wait. A last sweep feeds each of the 256 byte values
 * alone and checks the shape of the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/key_decoder.h"
#include "platform/console/keys.h"

namespace {

struct Case {
    // Also becomes the test's name once punctuation is replaced, so two rows must differ in more
    // than punctuation or spaces.
    const char* name;
    // A std::string rather than a C string, because the ctrl-@ row holds a zero byte that would
    // otherwise end it.
    std::string bytes;
    // The exact codes in order. An empty list means the bytes are swallowed without giving a key.
    std::vector<int> codes;
};

// Joining at run time keeps the escape byte apart from what follows. In one literal, "\x1ba" would
// be read as a single hex escape, since the a is a hex digit too.
std::string esc(const std::string& rest) { return "\x1b" + rest; }

// Every form a terminal sends for a key, with the PC codes it must give.
const std::vector<Case> CASES = {
    {"printable", "aZ9 %~", {'a', 'Z', '9', ' ', '%', '~'}},
    {"enter CR", "\r", {key::ENTER}},
    {"enter LF", "\n", {key::ENTER}},
    {"backspace DEL", "\x7f", {key::BACKSPACE}},
    {"backspace BS", "\x08", {key::BACKSPACE}},
    {"tab", "\t", {key::TAB}},
    {"ctrl letters", "\x01\x03\x11\x13\x1a", {key::ctrl('A'), key::ctrl('C'), key::ctrl('Q'), key::ctrl('S'), key::ctrl('Z')}},
    {"ctrl-@", std::string(1, '\0'), {key::EXTENDED, key::CTRL_AT}},
    {"lone esc", esc(""), {key::ESC}},
    {"esc esc", esc("\x1b"), {key::ESC, key::ESC}},
    {"esc then enter", esc("\r"), {key::ESC, key::ENTER}},
    {"up csi", esc("[A"), {key::EXTENDED, key::UP}},
    {"down csi", esc("[B"), {key::EXTENDED, key::DOWN}},
    {"right csi", esc("[C"), {key::EXTENDED, key::RIGHT}},
    {"left csi", esc("[D"), {key::EXTENDED, key::LEFT}},
    {"up ss3", esc("OA"), {key::EXTENDED, key::UP}},
    {"down ss3", esc("OB"), {key::EXTENDED, key::DOWN}},
    {"right ss3", esc("OC"), {key::EXTENDED, key::RIGHT}},
    {"left ss3", esc("OD"), {key::EXTENDED, key::LEFT}},
    {"home csi H", esc("[H"), {key::EXTENDED, key::HOME}},
    {"home ss3 H", esc("OH"), {key::EXTENDED, key::HOME}},
    {"home 1~", esc("[1~"), {key::EXTENDED, key::HOME}},
    {"home 7~", esc("[7~"), {key::EXTENDED, key::HOME}},
    {"end csi F", esc("[F"), {key::EXTENDED, key::END}},
    {"end ss3 F", esc("OF"), {key::EXTENDED, key::END}},
    {"end 4~", esc("[4~"), {key::EXTENDED, key::END}},
    {"end 8~", esc("[8~"), {key::EXTENDED, key::END}},
    {"ins", esc("[2~"), {key::EXTENDED, key::INS}},
    {"del", esc("[3~"), {key::EXTENDED, key::DEL}},
    {"pgup", esc("[5~"), {key::EXTENDED, key::PGUP}},
    {"pgdn", esc("[6~"), {key::EXTENDED, key::PGDN}},
    {"F1 xterm", esc("OP"), {key::EXTENDED, key::F1}},
    {"F2 xterm", esc("OQ"), {key::EXTENDED, key::F2}},
    {"F3 xterm", esc("OR"), {key::EXTENDED, key::F3}},
    {"F4 xterm", esc("OS"), {key::EXTENDED, key::F4}},
    {"F1 vt220", esc("[11~"), {key::EXTENDED, key::F1}},
    {"F2 vt220", esc("[12~"), {key::EXTENDED, key::F2}},
    {"F3 vt220", esc("[13~"), {key::EXTENDED, key::F3}},
    {"F4 vt220", esc("[14~"), {key::EXTENDED, key::F4}},
    {"F5", esc("[15~"), {key::EXTENDED, key::F5}},
    {"F6", esc("[17~"), {key::EXTENDED, key::F6}},
    {"F7", esc("[18~"), {key::EXTENDED, key::F7}},
    {"F8", esc("[19~"), {key::EXTENDED, key::F8}},
    {"F9", esc("[20~"), {key::EXTENDED, key::F9}},
    {"F10", esc("[21~"), {key::EXTENDED, key::F10}},
    {"F1 linux", esc("[[A"), {key::EXTENDED, key::F1}},
    {"F2 linux", esc("[[B"), {key::EXTENDED, key::F2}},
    {"F5 linux", esc("[[E"), {key::EXTENDED, key::F5}},
    {"ctrl-up reduced", esc("[1;5A"), {key::EXTENDED, key::UP}},
    {"shift-end reduced", esc("[1;2F"), {key::EXTENDED, key::END}},
    {"shift-F1 reduced", esc("[1;2P"), {key::EXTENDED, key::F1}},
    {"ctrl-F5 reduced", esc("[15;5~"), {key::EXTENDED, key::F5}},
    {"ctrl-del reduced", esc("[3;5~"), {key::EXTENDED, key::DEL}},
    {"rxvt shift-del", esc("[3$"), {key::EXTENDED, key::DEL}},
    {"rxvt ctrl-home", esc("[7^"), {key::EXTENDED, key::HOME}},
    {"old xterm modified ss3", esc("O5A"), {key::EXTENDED, key::UP}},
    {"shift-tab", esc("[Z"), {key::EXTENDED, key::SHIFT_TAB}},
    {"keypad enter", esc("OM"), {key::ENTER}},
    {"keypad digit", esc("Op"), {'0'}},
    {"alt-q", esc("q"), {key::EXTENDED, key::alt('Q')}},
    {"alt-p", esc("p"), {key::EXTENDED, key::alt('P')}},
    {"alt-a", esc("a"), {key::EXTENDED, key::alt('A')}},
    {"alt-l", esc("l"), {key::EXTENDED, key::alt('L')}},
    {"alt-z", esc("z"), {key::EXTENDED, key::alt('Z')}},
    {"alt-m", esc("m"), {key::EXTENDED, key::alt('M')}},
    {"alt-g", esc("g"), {key::EXTENDED, key::ALT_G}},
    {"alt-G shifted", esc("G"), {key::EXTENDED, key::ALT_G}},
    {"alt-O alone", esc("O"), {key::EXTENDED, key::alt('O')}},
    {"alt-1", esc("1"), {key::EXTENDED, key::ALT_DIGIT[1]}},
    {"alt-0", esc("0"), {key::EXTENDED, key::ALT_DIGIT[0]}},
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
    {"unfinished csi before a key", esc("[1") + "\r", {key::ENTER}},
    {"alt punctuation swallowed", esc("!") + "a", {'a'}},
    {"runaway sequence swallowed", esc("[" + std::string(60, '1')) + "~a", {'a'}},
    {"keys in a row", "q" + esc("[A") + esc("OP") + "\r", {'q', key::EXTENDED, key::UP, key::EXTENDED, key::F1, key::ENTER}},
};

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, GivesThePcCodes) {
    const Case& c = GetParam();
    // The end of the string counts as the end of input: a lone ESC gives Esc here, and an
    // unfinished sequence gives nothing instead of waiting.
    EXPECT_EQ(decode_keys(c.bytes), c.codes);
}

// The last argument names each test after its row, so a failure shows the key and not just an
// index.
INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTable, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string n;
    // GoogleTest accepts only letters, digits and underscores here, so "home 1~" becomes
    // "home_1_". The cast matters because isalnum is undefined for a negative char.
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A sequence that arrives in pieces waits for the rest while the delay runs, and is one key
// when it is complete; only when the delay runs out is a lone ESC an Esc.
TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    // Each prefix could still grow into a longer sequence or character. They are all std::string
    // because the braced list needs one element type, and none may be empty because substr(1)
    // below would throw.
    for (std::string prefix : {esc(""), esc("["), esc("[1"), esc("[1;"), esc("["), esc("O"), std::string("\xe2\x94")}) {
        // Leaves out the first byte, which is an unprintable ESC in all but the last prefix.
        SCOPED_TRACE(prefix.substr(1));
        // False means that more bytes may still come, and zero consumed is the decoder's way of
        // asking for them.
        KeyDecode k = decode_key(prefix, false);
        EXPECT_EQ(k.consumed, 0u);
        k = decode_key(prefix, true);
        EXPECT_EQ(k.consumed, prefix.size()) << "the delay ran out: the bytes are used up";
    }
    EXPECT_EQ(decode_key(esc(""), true).count, 1);
    EXPECT_EQ(decode_key(esc(""), true).codes[0], key::ESC);
    EXPECT_EQ(decode_key(esc("["), true).count, 0);   // an unfinished sequence leaks nothing

    // A complete sequence is decoded even while more could come. ESC [ 1 5 ~ is five bytes, so the
    // x stays behind for the next call.
    KeyDecode k = decode_key(esc("[15~") + "x", false);
    EXPECT_EQ(k.consumed, 5u);
    // Stops the test here if the count is wrong, so the codes below are not read when they were
    // never set.
    ASSERT_EQ(k.count, 2);
    EXPECT_EQ(k.codes[0], key::EXTENDED);
    EXPECT_EQ(k.codes[1], key::F5);
}

// Bytes that carry the times they came, decoded as the terminal backend does at `now`: the
// codes up to where it would wait, and how long it would wait (0: nothing left).
struct Timed {
    std::vector<int> codes;
    uint64_t wait_ms = 0;
};
// Both containers are taken by value because they are eaten from the front. They must start with
// one arrival time per byte; times and delay are in milliseconds.
Timed decode_timed(std::string bytes, std::vector<uint64_t> arrived, uint64_t now, uint64_t delay = 25) {
    Timed t;
    while (!bytes.empty()) {
        const TimedDecode d = decode_timed_key(bytes, arrived, now, delay);
        // Zero consumed is the only way out with bytes left, and any other result shortens the
        // buffer, so the loop ends.
        if (d.key.consumed == 0) {
            t.wait_ms = d.wait_ms;
            break;
        }
        // The count can be zero for bytes that are dropped; they are still removed below.
        for (int i = 0; i < d.key.count; ++i) t.codes.push_back(d.key.codes[i]);
        bytes.erase(0, d.key.consumed);
        // Removes the same number of times as bytes, so that arrived[0] still belongs to bytes[0]
        // on the next pass.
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
    // A gap equal to the 25 ms delay already splits: 24 gives Alt-V, 25 gives Esc and v. Gaps are
    // measured between neighbouring bytes, not from the first, so F2 at 0, 20 and 40 is still one
    // key. The wait is what is left of the delay: an ESC from 100 seen at 110 has 15 ms to go.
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
        // Zero here also proves that the whole buffer was used up.
        EXPECT_EQ(t.wait_ms, c.wait_ms);
    }
}

// Never a code 0 on its own: 0 always announces a scan code.
TEST(KeyDecoder, EverySingleByteGivesAWholeKey) {
    // An int counter, because an unsigned char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::vector<int> codes = decode_keys(std::string(1, static_cast<char>(b)));
        // Some bytes rightly give nothing alone, such as a stray UTF-8 continuation byte or the
        // start of a character that never finishes.
        if (codes.empty()) continue;
        if (codes[0] == key::EXTENDED) {
            // Must be fatal, since codes[1] is read next and a lone prefix would put that read
            // past the end.
            ASSERT_EQ(codes.size(), 2u);
            EXPECT_NE(codes[1], 0);
        } else {
            // Without the prefix, one byte may give just one code.
            EXPECT_EQ(codes.size(), 1u);
        }
    }
}

}  // namespace
