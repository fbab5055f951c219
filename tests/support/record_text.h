// Texts for tests: Intel HEX records made by hand (an oracle apart from the writers), and the
// lines of a text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One Intel HEX record with a correct checksum, its line end included.
std::string ihex(uint8_t type, uint16_t address, const std::vector<uint8_t>& data);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
