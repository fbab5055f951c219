// Reading white space, hexadecimal digits and hexadecimal numbers from text, the way the C
// library reads them in its "C" locale. Each caller keeps its own rule for what a number
// too large for it becomes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// White space as isspace sees it: blank, tab, line feed, vertical tab, form feed, CR.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The value of a hexadecimal digit in either case, or -1 for any other character.
inline int hex_digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct HexNumber {
    bool negative = false;
    uint32_t low32 = 0;           // the digits' value modulo 2^32, sign not applied
    bool above_32_bits = false;   // the digits' value is more than 0xFFFFFFFF
    size_t end = 0;               // just past the last digit
};

// A number at the front of text as strtoul and scanf's %x read one: white space, an optional
// sign, an optional 0x or 0X (a prefix only when a digit follows it; otherwise the 0 is the
// number), digits up to the first other character. Never reads past the view. False (out
// untouched) when the text does not begin with a number.
bool hex_number_read(std::string_view text, HexNumber& out);
