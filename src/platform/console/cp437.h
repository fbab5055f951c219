// Code page 437, the PC's character set: the Unicode character each screen byte shows as,
// and the way back for typed characters.
#pragma once
#include <cstdint>
#include <string>

// What the byte looks like on the PC screen. 0x00 shows as a blank, 0x01-0x1F and 0x7F as
// the PC's glyphs, 0xFF as a no-break space.
char32_t cp437_to_unicode(uint8_t code);

// The CP437 byte that shows as this character, or -1 when there is none. ASCII maps to
// itself; a blank maps to 0x20, never to 0x00.
int unicode_to_cp437(char32_t ch);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t ch);
