/*
 * Builds Intel HEX records byte by byte and splits texts into lines, with no use of the program's
 * own writers.
 */
#include "support/record_text.h"

#include <cstdio>
#include <sstream>

std::string ihex(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    char buf[8];
    std::string s = ":";
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t b : data) put(b);
    // The two's complement brings the record's byte sum to 0 modulo 256: type 1 with no data sums
    // to 01, giving ":00000001FF".
    put(static_cast<uint8_t>(-sum));
    return s + "\n";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
