/*
 * Scans the words the file gives twice: first to learn whether bits 4-7 vary at all, then to list
 * examples, both times against the first given word.
 */
#include "cli/cli_image_check.h"

#include "cli/cli_text.h"

namespace {
constexpr int FIRST_BYTES = 4;

// Bits 4-7 are kept apart in high, so high 3 and word A at 0 join to "3A at 000".
std::string byte_at(const ChipImage& image, uint32_t a) {
    return strprintf("%02X at %03X", static_cast<unsigned>(image.high[a] << 4 | image.words[a]), static_cast<unsigned>(a));
}
}  // namespace

std::string high_bits_vary(const ChipImage& image) {
    int first = -1;
    bool vary = false;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (!image.given[a]) continue;
        if (first < 0) first = static_cast<int>(a);
        vary = vary || image.high[a] != image.high[first];
    }
    if (!vary) return "";
    std::string seen;
    int listed = 0;
    bool shown_both = false;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (!image.given[a]) continue;
        const bool differs = image.high[a] != image.high[first];
        // With bits 4-7 of 0, 0, 0, 0, 0, 3 at words 0 to 5, this lists words 0 to 3 and then 5;
        // word 4 is passed over.
        if (listed < FIRST_BYTES || (!shown_both && differs)) {
            seen += (listed ? ", " : "") + byte_at(image, a);
            ++listed;
            shown_both = shown_both || differs;
        }
        if (listed >= FIRST_BYTES && shown_both) break;
    }
    if (static_cast<unsigned>(listed) < image.given_count) seen += ", ...";
    return "bits 4-7 vary: " + seen;
}
