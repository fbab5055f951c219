/*
 * Fills images of four-bit words by fixed arithmetic, so equal arguments give equal images;
 * varied_image steps a linear congruential generator and keeps bits 16-19.
 */
#include "support/test_images.h"

std::vector<uint8_t> ramp_image(size_t words) {
    std::vector<uint8_t> w(words);
    for (size_t a = 0; a < words; ++a) w[a] = static_cast<uint8_t>((a * 7 + a / 16) & 0x0F);
    return w;
}

std::vector<uint8_t> varied_image(uint32_t seed, size_t words) {
    std::vector<uint8_t> w(words);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : w) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16 & 0x0F);
    }
    return w;
}
