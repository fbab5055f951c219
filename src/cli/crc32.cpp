/*
 * Computes a CRC-32 a byte at a time from a table built at compile time.
 */
#include "cli/crc32.h"

#include <array>

namespace {
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> TABLE = make_table();
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count) {
    // Undoes the final inversion of the previous call, so data may be fed in pieces: passing each
    // result on gives the CRC of the whole.
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) crc = TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
