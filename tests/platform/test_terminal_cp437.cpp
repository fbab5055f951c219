/*
 * Checks the mapping between code page 437 bytes and Unicode, and the UTF-8 text made from it.
 * Chosen glyphs are compared with fixed values, then the whole table is taken there and back, and
 * each glyph's width is measured. The tests share no data, but the width test changes the
 * process's locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>
#include <string>

#include "platform/console/cp437.h"

namespace {

TEST(Cp437, KnownGlyphs) {
    struct Glyph {
        int code;
        char32_t ch;
    };
    const Glyph glyphs[] = {
        {0x00, U' '},    {0x01, U'☺'},    {0x02, U'☻'},    {0x03, U'♥'},    {0x07, U'•'},    {0x08, U'◘'},
        {0x0A, U'◙'},    {0x0D, U'♪'},    {0x0F, U'☼'},    {0x10, U'►'},    {0x11, U'◄'},    {0x13, U'‼'},
        {0x14, U'¶'},    {0x15, U'§'},    {0x16, U'▬'},    {0x17, U'↨'},    {0x1A, U'→'},    {0x1B, U'←'},
        {0x1C, U'∟'},    {0x1F, U'▼'},    {0x20, U' '},    {0x41, U'A'},    {0x7E, U'~'},    {0x7F, U'⌂'},
        {0x80, U'Ç'},    {0x9B, U'¢'},    {0x9E, U'₧'},    {0x9F, U'ƒ'},    {0xA9, U'⌐'},    {0xB0, U'░'},
        {0xB2, U'▓'},    {0xDB, U'█'},    {0xDF, U'▀'},    {0xE0, U'α'},    {0xE1, U'ß'},    {0xE6, U'µ'},
        {0xEA, U'Ω'},    {0xF9, U'∙'},    {0xFA, U'·'},    {0xFC, U'ⁿ'},    {0xFE, U'■'},    {0xFF, U'\u00A0'},
        // The frame characters, single and double line.
        {0xDA, U'┌'},    {0xBF, U'┐'},    {0xC0, U'└'},    {0xD9, U'┘'},    {0xC4, U'─'},    {0xB3, U'│'},
        {0xC9, U'╔'},    {0xBB, U'╗'},    {0xC8, U'╚'},    {0xBC, U'╝'},    {0xCD, U'═'},    {0xBA, U'║'},
    };
    for (const Glyph& g : glyphs) EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(g.code)), g.ch) << std::hex << g.code;
}

// Every byte but 0x00 shows as a character of its own, and typing that character gives the
// byte back.
TEST(Cp437, TableIsOneToOneAndReversible) {
    std::set<char32_t> seen;
    // Starts at 1 because 0x00 shows as a space, as 0x20 does, and would count as a duplicate.
    // 0xFF does not clash: it is the no-break space U+00A0.
    for (int c = 1; c < 256; ++c) {
        char32_t u = cp437_to_unicode(static_cast<uint8_t>(c));
        EXPECT_TRUE(seen.insert(u).second) << "two bytes show as U+" << std::hex << static_cast<uint32_t>(u);
        EXPECT_EQ(unicode_to_cp437(u), c) << std::hex << c;
    }
    // Two bytes show as a space; the way back picks 0x20, not 0x00.
    EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
    EXPECT_EQ(unicode_to_cp437(U'€'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\t'), -1);
    EXPECT_EQ(unicode_to_cp437(0x1F600), -1);
}

// A glyph two columns wide would push the rest of its row to the right.
TEST(Cp437, EveryGlyphIsOneColumnWide) {
    // Copied into a string, as a later setlocale call may overwrite the text the pointer names.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // wcwidth goes by LC_CTYPE, so the frame characters need a UTF-8 locale to have a width.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437_to_unicode(static_cast<uint8_t>(c)))), 1) << std::hex << c;
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Cp437, Utf8Forms) {
    struct Form {
        char32_t ch;
        std::string utf8;
    };
    // One form for each length from one to four bytes: U+00E9 splits into 00011 and 101001, giving
    // C3 A9. The "x" already in the string shows that the bytes are appended.
    for (const Form& f : {Form{U'A', "A"}, Form{U'é', "\xc3\xa9"}, Form{U'┌', "\xe2\x94\x8c"},
                          Form{U'\u00A0', "\xc2\xa0"}, Form{0x1F600, "\xf0\x9f\x98\x80"}}) {
        std::string out = "x";
        append_utf8(out, f.ch);
        EXPECT_EQ(out, "x" + f.utf8);
    }
}

}  // namespace
