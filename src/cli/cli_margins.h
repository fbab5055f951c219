// A verify in passes, each at one supply: at the nominal one and at the low and the high one,
// where a partly blown fuse that reads right at 5.0 V shows. The difference lines and the
// count of all the passes together, and the fuses a further pulse may mend.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/device_type.h"

// One pass: the supply it ran at and the words it found (the chip's first words).
struct SupplyPass {
    int16_t vcc_code;   // tenths of a volt
    bool margin;        // at the low or the high supply: its lines name the level
    uint8_t found[SOCKET_WORDS] = {};
};

// "4.5 V": the level asked for, with one decimal.
std::string supply_text(int16_t vcc_code);

// The passes' levels: "4.5 V and 5.5 V", "5.0 V, 4.5 V and 5.5 V".
std::string supplies_text(std::span<const SupplyPass> passes);

// "ADDR: expected X, found Y" and a line end; with a margin pass " at 4.5 V" before it.
std::string difference_line(uint32_t word, uint8_t expected, uint8_t found, const SupplyPass* margin = nullptr);

// A line for each word and pass at which the word differs from the image, word by word and
// within a word in the passes' order.
std::vector<std::string> pass_difference_lines(std::span<const uint8_t> image, std::span<const SupplyPass> passes);
// How many words differ at any pass.
unsigned words_differing(std::span<const uint8_t> image, std::span<const SupplyPass> passes);
// "3 of 512 words differ", with the count at each supply when a margin pass ran:
// "3 of 512 words differ: 0 at 5.0 V, 3 at 4.5 V, 0 at 5.5 V".
std::string pass_count_line(std::span<const uint8_t> image, std::span<const SupplyPass> passes);

// The fuses of word a that some pass found intact where the image wants them blown: those a
// further pulse may mend. A fuse found blown where the image wants it intact cannot be.
uint8_t fuses_found_intact(std::span<const uint8_t> image, std::span<const SupplyPass> passes, uint32_t a);
