// What describes one device type: everything that differs between parts. Its maker and name,
// its geometry, the socket pin of each of its lines and of its enable and supply pins, the pins
// held at a level through every access, its supply and programming-voltage codes, its
// programming pulse train with the rest after each bit, the pulse limits, the retry budget,
// its blank state and where its programming data comes from. The socket, the run engine, the
// screens and the command line take all of it from the entry they are given, so that another
// type is one more entry of the device table (device_library.cpp) and its tests.
#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "card/card_registers.h"
#include "card/pins.h"

// The socket's nine address lines and four data lines: the most any type here can have.
constexpr int SOCKET_ADDRESS_LINES = 9;
constexpr int DATA_LINES = 4;
constexpr uint32_t SOCKET_WORDS = 1u << SOCKET_ADDRESS_LINES;
// Pins a type may hold at a level beside its lines (a second chip enable, say).
constexpr int HELD_PINS_MAX = 2;

// A pin held at a level with PIN_LOGIC from the power-up's reset to the power-down.
struct HeldPin {
    int8_t pin = 0;      // 0: none
    uint8_t level = 0;   // 0 low, 1 high
};

// The socket pin (1 to 40) of each of a type's lines.
struct DevicePins {
    int8_t address[SOCKET_ADDRESS_LINES] = {};   // A0 first; only the type's address lines are used
    int8_t data[DATA_LINES] = {};                // D0 first
    int8_t enable = 0;                           // active low: low while the data lines are read
    int8_t supply = 0;                           // on the supply rail while the socket is powered
    HeldPin held[HELD_PINS_MAX] = {};
};

// One step of a pulse train: an action on the socket's lines, or a wait.
struct TrainStep {
    enum Kind : uint8_t {
        lines,         // the address on the address lines, the bit's data line low and the others high
        supply_on,     // the supply pin switched onto the rail (PIN_VCC or PIN_VPP)
        supply_off,    // the supply pin's switch to the rail opened
        enable_high,
        enable_low,
        wait_us,       // delay_us on the timer channel
        wait_ms,       // delay_ms
        pulse_ms,      // delay_ms with the enable line low on the programming rail: the programming pulse
    };
    Kind kind;
    uint16_t value = 0;   // the rail's function code, or the wait's length
};

struct DeviceType {
    char manufacturer[20];
    char name[20];
    int32_t word_count;
    int8_t address_lines;   // word_count is 2 to the power of it
    int8_t data_lines;
    DevicePins pins;
    int8_t vcc_code;        // tenths of a volt: the supply level sent to DAC_VCC
    int16_t vpp_code;       // the programming-voltage level sent to DAC_VPP while powered
    std::span<const TrainStep> train;   // one bit's train, run for each fuse to blow
    uint16_t rest_ms;       // after each bit's train (the screens' P: after each bit, pulsed or not)
    uint32_t pulse_warn_us; // a programming pulse longer than this, as the lines show it, is a warning
    uint32_t pulse_stop_us; // one longer than this may have harmed the chip: the run stops
    int8_t retries;         // extra rounds of pulses for a fuse that still reads intact
    uint8_t blank_word;     // what every word of a blank chip reads
    const char* source;     // where the programming data comes from: the maker and the document
};

// The waits of a train together, in microseconds.
constexpr uint64_t train_waits_us(std::span<const TrainStep> train) {
    uint64_t us = 0;
    for (const TrainStep& s : train) {
        if (s.kind == TrainStep::wait_us) us += s.value;
        if (s.kind == TrainStep::wait_ms || s.kind == TrainStep::pulse_ms) us += s.value * 1000ull;
    }
    return us;
}

// The programming pulse's own length in the train, in microseconds.
constexpr uint64_t train_pulse_us(std::span<const TrainStep> train) {
    for (const TrainStep& s : train)
        if (s.kind == TrainStep::pulse_ms) return s.value * 1000ull;
    return 0;
}

// The data lines' bits of a word: 0xF for four lines.
constexpr uint8_t data_mask(const DeviceType& type) { return static_cast<uint8_t>((1u << type.data_lines) - 1); }

// The fuses a word shows blown: the bits where it differs from the blank word.
constexpr uint8_t fuses_of(const DeviceType& type, uint8_t word) {
    return static_cast<uint8_t>((word ^ type.blank_word) & data_mask(type));
}

// The most retries a type or the command line may give a fuse.
constexpr int RETRIES_MAX = 9;
// The select screens list entries on rows 13 to 21, and the settings file writes its indexes in
// decimal and reads them as hexadecimal: at most nine manufacturers, and nine types of each.
constexpr int DEVICE_LIST_MAX = 9;

namespace device_type_detail {
constexpr bool on_socket(int pin) { return pin >= 1 && pin <= 40; }

// The socket pins an entry uses, in one list: its address lines, data lines, enable, supply
// and held pins.
struct UsedPins {
    int pins[SOCKET_ADDRESS_LINES + DATA_LINES + 2 + HELD_PINS_MAX] = {};
    int count = 0;
};
constexpr UsedPins used_pins(const DeviceType& t) {
    UsedPins u;
    for (int i = 0; i < t.address_lines && i < SOCKET_ADDRESS_LINES; ++i) u.pins[u.count++] = t.pins.address[i];
    for (int k = 0; k < t.data_lines && k < DATA_LINES; ++k) u.pins[u.count++] = t.pins.data[k];
    u.pins[u.count++] = t.pins.enable;
    u.pins[u.count++] = t.pins.supply;
    for (const HeldPin& h : t.pins.held)
        if (h.pin != 0) u.pins[u.count++] = h.pin;
    return u;
}
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A manufacturer begins at each entry whose maker differs from the one before.
constexpr size_t manufacturers_in(std::span<const DeviceType> table) {
    size_t n = 0;
    for (size_t i = 0; i < table.size(); ++i) n += i == 0 || !same_text(table[i].manufacturer, table[i - 1].manufacturer);
    return n;
}
}  // namespace device_type_detail

// What is wrong with an entry, or nullptr when the socket, the card and the runs can use it as
// it stands: the geometry the socket holds; every pin on the card's pin map and no pin used
// twice; a supply pin that the card can switch onto both rails; every switch the train makes
// one the supply pin has; level codes that reach the DACs as themselves; one programming
// pulse, and limits above it; a retry budget the command line can give.
constexpr const char* device_type_problem(const DeviceType& t) {
    using namespace device_type_detail;
    if (t.name[0] == 0) return "no name";
    if (t.address_lines < 1 || t.address_lines > SOCKET_ADDRESS_LINES) return "more address lines than the socket has";
    if (t.word_count != int32_t{1} << t.address_lines) return "the word count is not 2 to the power of the address lines";
    if (t.data_lines < 1 || t.data_lines > DATA_LINES) return "more data lines than the socket has";
    const UsedPins used = used_pins(t);
    for (int i = 0; i < used.count; ++i) {
        if (!on_socket(used.pins[i]) || !pin_has(used.pins[i], PIN_LOGIC)) return "a pin that is not on the card's pin map";
        for (int j = 0; j < i; ++j)
            if (used.pins[i] == used.pins[j]) return "two lines on one socket pin";
    }
    for (const HeldPin& h : t.pins.held)
        if (h.pin != 0 && h.level > 1) return "a held pin's level is neither 0 nor 1";
    if (!pin_has(t.pins.supply, PIN_VCC) || !pin_has(t.pins.supply, PIN_VPP))
        return "a supply pin that the card cannot switch onto both rails";
    if (!dac_code_fits(DAC_VCC, t.vcc_code)) return "a supply code that wraps in the DAC";
    if (!dac_code_fits(DAC_VPP, t.vpp_code)) return "a programming-voltage code that wraps in the DAC";
    int pulses = 0;
    for (const TrainStep& s : t.train) {
        pulses += s.kind == TrainStep::pulse_ms;
        if ((s.kind == TrainStep::supply_on || s.kind == TrainStep::supply_off) &&
            ((s.value != PIN_VCC && s.value != PIN_VPP) || !pin_has(t.pins.supply, static_cast<uint8_t>(s.value))))
            return "a switch of the train that the supply pin does not have";
    }
    if (pulses != 1) return "a train without exactly one programming pulse";
    if (t.pulse_warn_us <= train_pulse_us(t.train)) return "a warning limit not above the train's pulse";
    if (t.pulse_stop_us < t.pulse_warn_us) return "a stop limit below the warning limit";
    if (t.retries < 0 || t.retries > RETRIES_MAX) return "a retry budget past 9";
    if (t.blank_word & ~data_mask(t)) return "a blank word beyond the data lines";
    if (!t.source || !t.source[0]) return "no source of its programming data";
    return nullptr;
}

constexpr bool device_type_valid(const DeviceType& type) { return device_type_problem(type) == nullptr; }

// The whole table: every entry usable (device_type_problem says why not), a manufacturer's
// types together and at most nine of them, at most nine manufacturers, no name twice in any
// case (the command line finds a type by its name in any case).
constexpr const char* device_table_problem(std::span<const DeviceType> table) {
    using namespace device_type_detail;
    for (const DeviceType& t : table)
        if (const char* why = device_type_problem(t)) return why;
    for (size_t i = 0; i < table.size(); ++i) {
        const bool begins = i == 0 || !same_text(table[i].manufacturer, table[i - 1].manufacturer);
        for (size_t j = 0; j < i; ++j) {
            if (same_name(table[i].name, table[j].name)) return "a type name twice";
            if (begins && same_text(table[i].manufacturer, table[j].manufacturer))
                return "a manufacturer's types apart in the table";
        }
    }
    const size_t n = manufacturers_in(table);
    if (n < 1 || n > DEVICE_LIST_MAX) return "more manufacturers than the select screen lists";
    for (size_t i = 0, run = 0; i < table.size(); ++i) {
        run = i > 0 && same_text(table[i].manufacturer, table[i - 1].manufacturer) ? run + 1 : 1;
        if (run > DEVICE_LIST_MAX) return "more types of one manufacturer than the select screen lists";
    }
    return nullptr;
}
