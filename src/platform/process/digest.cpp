/*
 * Computes CRC-32 and SHA-1 over a byte span held in memory, and spells the SHA-1 as text by
 * running the binary digest through a digit table.
 */
#include "platform/process/digest.h"

#include <nettle/sha1.h>
#include <nettle/version.h>
#include <zlib.h>

#include <climits>

uint32_t digest_crc32(std::span<const uint8_t> bytes) {
    // zlib takes the length as a uInt: a span longer than that goes in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* at = bytes.data();
    // An empty span skips the loop and gives zlib's starting value, 0.
    for (size_t left = bytes.size(); left > 0;) {
        const auto n = static_cast<uInt>(left < UINT_MAX ? left : UINT_MAX);
        // Continues from the running value, so the pieces give the same result as one call.
        crc = crc32(crc, at, n);
        at += n;
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

Sha1Digest digest_sha1(std::span<const uint8_t> bytes) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, bytes.size(), bytes.data());
    Sha1Digest digest{};
#if NETTLE_VERSION_MAJOR >= 4
    sha1_digest(&ctx, digest.data());   // nettle 4 gives the whole digest always
#else
    sha1_digest(&ctx, digest.size(), digest.data());
#endif
    return digest;
}

std::string digest_sha1_hex(std::span<const uint8_t> bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest_sha1(bytes)) {
        // High half first: 0xA5 becomes "a5", and 20 bytes become 40 digits.
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}
