// The lines of a verify in passes, each at one supply level (device/run_record.h): at the
// nominal one and at the low and the high one, where a partly blown fuse that reads right at
// 5.0 V shows. The difference lines and the count of all the passes together.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/run_record.h"

// "4.5 V": the level asked for, with one decimal.
std::string supply_text(int16_t vcc_code);

// Levels as one list with the unit once: "4.5 V", "4.5 and 5.5 V", "5.0, 4.5 and 5.5 V"; with
// last " or ": "4.5 or 5.5 V".
std::string volts_text(const std::vector<int16_t>& vcc_codes, const char* last = " and ");

// The passes' levels: "4.5 V and 5.5 V", "5.0 V, 4.5 V and 5.5 V".
std::string supplies_text(std::span<const LevelPass> passes);

// "ADDR: expected X, found Y" and a line end; with a margin pass " at 4.5 V" before it.
std::string difference_line(uint32_t word, uint8_t expected, uint8_t found, const LevelPass* margin = nullptr);

// A line for each word and pass at which the word differs from the image, word by word and
// within a word in the passes' order.
std::vector<std::string> pass_difference_lines(std::span<const uint8_t> image, std::span<const LevelPass> passes);
// "3 of 512 words differ", with the count at each supply when a margin pass ran:
// "3 of 512 words differ: 0 at 5.0 V, 3 at 4.5 V, 0 at 5.5 V".
std::string pass_count_line(std::span<const uint8_t> image, std::span<const LevelPass> passes);
