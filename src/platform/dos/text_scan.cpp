#include "platform/dos/text_scan.h"

bool hex_number_read(std::string_view text, HexNumber& out) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    HexNumber n;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit_of(text[i + 2]) >= 0)
        i += 2;
    if (i >= text.size() || hex_digit_of(text[i]) < 0) return false;
    for (; i < text.size() && hex_digit_of(text[i]) >= 0; ++i) {
        // A digit shifted out of the top 32 bits that is not 0 makes the number too large.
        if (n.low32 >> 28) n.above_32_bits = true;
        n.low32 = n.low32 << 4 | static_cast<uint32_t>(hex_digit_of(text[i]));
    }
    n.end = i;
    out = n;
    return true;
}
