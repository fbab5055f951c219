/*
 * Replays the card's register writes from port log text. each_register_write tracks the selected
 * register and passes on the data writes; the final register map and the power-up search are both
 * built on it, while socket_left_down judges such a map.
 */
#include "support/register_replay.h"

#include <cstdio>
#include <sstream>

namespace {
// Calls fn(register, value, end of the line) for each write of a register.
template <class Fn>
void each_register_write(const std::string& text, uint16_t base, Fn fn) {
    int selected = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        unsigned long long t = 0;
        unsigned port = 0, value = 0;
        char kind[8] = {};
        // Lines of another shape or kind are passed over; the width 7 leaves room in kind for the
        // terminator.
        if (std::sscanf(text.substr(at, end - at).c_str(), "%llu %7s %x %x", &t, kind, &port, &value) == 4 &&
            std::string(kind) == "out") {
            if (port == base) selected = static_cast<int>(value);
            else if (port == base + 2u && selected >= 0) fn(selected, static_cast<int>(value), end);
        }
        at = end + 1;
    }
}
}  // namespace

std::map<int, int> replay_card_registers(const std::string& log_text, uint16_t base) {
    std::map<int, int> regs;
    each_register_write(log_text, base, [&](int reg, int value, size_t) { regs[reg] = value; });
    return regs;
}

bool socket_left_down(const std::map<int, int>& r) {
    // A register never written reads as -1, so it fails the checks below instead of passing as 0.
    const auto at = [&](int reg) { return r.count(reg) ? r.at(reg) : -1; };
    if (at(0xE7) != 15 || at(0xE5) != 6) return false;   // DAC_VCC and DAC_VPP at code 0
    for (int reg = 0xE8; reg <= 0xEE; ++reg)
        if (at(reg) != 0) return false;
    for (int reg = 0xF0; reg <= 0xF6; ++reg)
        if (at(reg) != 0) return false;
    for (int reg = 0xE0; reg <= 0xE4; ++reg)
        if (at(reg) != 0xFF) return false;
    return true;
}

size_t find_power_up(const std::string& log_text, size_t from, uint16_t base) {
    size_t found = std::string::npos;
    each_register_write(log_text.substr(from), base, [&](int reg, int value, size_t end) {
        // The walk cannot be stopped, so the first match is kept and later ones are ignored.
        // Offsets count from the cut text, hence from + end: with from 100 and a line ending at
        // 40, the result is 140.
        if (found == std::string::npos && reg == 0xE7 && value > 15 && value < 0xF0) found = from + end;
    });
    return found;
}
