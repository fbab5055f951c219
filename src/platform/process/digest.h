// The digests a dump is known by: CRC-32 as zlib computes it and SHA-1, the two that ROM
// collections catalogue images by. Taken from zlib and nettle, which only this file includes.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

using Sha1Digest = std::array<uint8_t, 20>;

uint32_t digest_crc32(std::span<const uint8_t> bytes);
Sha1Digest digest_sha1(std::span<const uint8_t> bytes);
// The 40 lower-case hexadecimal digits that sha1sum prints.
std::string digest_sha1_hex(std::span<const uint8_t> bytes);
