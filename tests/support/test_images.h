// Images for the tests: the ramp, each word (a * 7 + a / 16) & 0x0F, most with several fuses;
// and a pseudo-random image with no structure across any address line. Each as long as asked
// (a type's word count).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> ramp_image(size_t words = 512);
std::vector<uint8_t> varied_image(uint32_t seed, size_t words = 512);
