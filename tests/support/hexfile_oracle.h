// The shared hex-file test set: each input file with its srec_cat oracle images and the
// address ranges that srec_info reports for it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct HexOracle {
    std::filesystem::path file;
    bool motorola = false;
    std::vector<std::pair<uint32_t, uint32_t>> whole;     // inclusive data ranges of the whole file
    std::vector<std::pair<uint32_t, uint32_t>> first512;  // inclusive ranges present in 0x000-0x1FF
    // Bytes given twice: the value the later record overwrote, with its address.
    std::vector<std::pair<uint32_t, uint8_t>> overwritten;
    bool has_span = false;
    uint32_t span_low = 0;
};

std::vector<HexOracle> hex_oracles();
std::vector<uint8_t> read_all(const std::filesystem::path& p);
