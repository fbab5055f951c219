// The digests of byte strings, against values computed apart from this program with Python's
// zlib and hashlib (python3 -c 'import zlib, hashlib; ...'), the same that sha1sum prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/digest.h"

namespace {
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Each word of a 512-word 4-bit image in a byte: (a * 7 + a / 16) & 0x0F.
std::vector<uint8_t> ramp512() {
    std::vector<uint8_t> w(512);
    for (int a = 0; a < 512; ++a) w[a] = static_cast<uint8_t>((a * 7 + a / 16) & 0x0F);
    return w;
}
}  // namespace

TEST(Digest, Crc32AndSha1OfKnownBytes) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t crc;
        const char* sha1;
    } cases[] = {
        {"nothing", {}, 0x00000000u, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"the check string", bytes_of("123456789"), 0xCBF43926u, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {"abc", bytes_of("abc"), 0x352441C2u, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"a blank chip", std::vector<uint8_t>(512, 0x00), 0xB2AA7578u, "5c3eb80066420002bc3dcc7ca4ab6efad7ed4ae5"},
        {"every fuse blown", std::vector<uint8_t>(512, 0x0F), 0x7548F594u, "fcca8ffcb6dd238ca8952dc36883d66cfbe018ca"},
        {"a ramp", ramp512(), 0x1E5701ACu, "8320b2e82ad79d1cf1b3857e2ef5f2f863a4842c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(digest_crc32(c.bytes), c.crc);
        EXPECT_EQ(digest_sha1_hex(c.bytes), c.sha1);
        const Sha1Digest raw = digest_sha1(c.bytes);
        char first[3];
        std::snprintf(first, sizeof first, "%02x", raw[0]);
        EXPECT_EQ(std::string(c.sha1).substr(0, 2), first);
    }
}
