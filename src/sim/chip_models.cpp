#include "sim/chip_models.h"

namespace {
// From the maker's data sheets of the MH74S571 and the MH74S287.
//
// TESLA MH74S571, 512 x 4 bipolar PROM in a 16-pin package on socket pins 13 to 28 (device pin
// n on socket pin 12 + n): A6 13, A5 14, A4 15, A3 16, A0 17, A1 18, A2 19, ground 20, D3 21,
// D2 22, D1 23, D0 24, /CE 25, A8 26, A7 27, VCC 28. A blank fuse reads 0, a blown one 1.
// Read at 4.0 to 6.0 V; a fuse blows for a /CE low of 1 to 10 ms with VCC at 19.5 to 22.0 V,
// its data line held at 0 V and the other three high.
constexpr SimChipModel MH74S571 = {
    .type = "MH74S571",
    .words = 512,
    .address_lines = 9,
    .address_pins = {17, 18, 19, 16, 15, 14, 13, 27, 26},
    .data_lines = 4,
    .data_pins = {24, 23, 22, 21},
    .ce_pin = 25,
    .ce2_pin = 0,
    .supply_pin = 28,
    .first_pin = 13,
    .last_pin = 28,
    .disabled = DisabledOutputs::off,
    .read_min_mv = 4000,
    .read_max_mv = 6000,
    .program_min_mv = 19500,
    .program_max_mv = 22000,
    .pulse_min_us = 1000,
    .pulse_max_us = 10000,
    .high_supply_mv = 6000,
    .stress_supply_us = 100000,
    .stress_pulse_us = 10000,
};

// TESLA MH74S287, 256 x 4, the same family in the same package with the same levels and
// programming window as the MH74S571, but device pin 14 (socket pin 26), the MH74S571's A8, is
// a second active-low enable /CE2: while it is high the outputs are off, the chip reads nothing
// and no fuse blows.
constexpr SimChipModel mh74s287() {
    SimChipModel m = MH74S571;
    m.type = "MH74S287";
    m.words = 256;
    m.address_lines = 8;
    m.address_pins[8] = 0;
    m.ce2_pin = 26;
    return m;
}

constexpr SimChipModel MODELS[] = {MH74S571, mh74s287()};

constexpr bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }
constexpr bool models_sound() {
    for (const SimChipModel& m : MODELS)
        if (!power_of_two(m.words) || m.words != 1 << m.address_lines || m.address_lines > 9 || m.data_lines > 4)
            return false;
    return true;
}
static_assert(models_sound(), "a chip model whose words its address lines do not give");

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}
}  // namespace

const SimChipModel* sim_chip_model(std::string_view type) {
    for (const SimChipModel& m : MODELS)
        if (same_name(type, m.type)) return &m;
    return nullptr;
}

const SimChipModel* sim_chip_model_of_words(long long words) {
    for (const SimChipModel& m : MODELS)
        if (m.words == words) return &m;
    return nullptr;
}

std::string sim_chip_type_refusal(std::string_view type) {
    return "BPROM_SIM_TYPE must be " + sim_chip_model_names() + ", not '" + std::string(type) + "'";
}

std::string sim_chip_model_names() {
    std::string text;
    const size_t n = sizeof MODELS / sizeof MODELS[0];
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n ? " or " : ", ";
        text += MODELS[i].type;
    }
    return text;
}
