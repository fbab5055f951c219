// What describes one device type: its geometry, its supply and programming-voltage codes, the
// socket pin of each of its lines, and its programming pulse train as a table of steps and
// waits. The socket access, the device steps and the command line take all of it from the
// selected type, so that another type is one more entry of the library and its tests.
#pragma once
#include <bit>
#include <cstdint>
#include <span>

// The socket's nine address lines and four data lines: the most any type here can have.
constexpr int SOCKET_ADDRESS_LINES = 9;
constexpr int DATA_LINES = 4;
constexpr uint32_t SOCKET_WORDS = 1u << SOCKET_ADDRESS_LINES;

// The socket pin (1 to 40) of each of a type's lines.
struct DevicePins {
    int8_t address[SOCKET_ADDRESS_LINES];   // A0 first; only the lines the word count needs are used
    int8_t data[DATA_LINES];                // D0 first
    int8_t enable;                          // active low: low while the data lines are read
    int8_t supply;                          // on the supply rail while the socket is powered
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
    char name[20];
    int32_t word_count;
    int8_t vcc_code;     // tenths of a volt: the supply level sent to DAC_VCC
    int16_t vpp_code;    // the programming-voltage level sent to DAC_VPP while powered
    DevicePins pins;
    std::span<const TrainStep> train;   // one bit's train, run for each fuse to blow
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

// The longest programming pulse that any datasheet of these bipolar PROMs allows: a pulse
// held longer may have harmed the chip.
constexpr uint64_t PULSE_LIMIT_US = 10000;
// How much longer than the train asks a pulse may last before it is worth a warning.
constexpr uint64_t PULSE_SLACK_US = 1000;

// The address lines the type's word count needs (nine for 512 words).
constexpr int address_lines(const DeviceType& type) {
    return std::bit_width(static_cast<uint32_t>(type.word_count - 1));
}

// An entry the socket and the command line's fixed storage can hold: 1 to SOCKET_WORDS words,
// every pin a socket pin, and exactly one programming pulse in its train.
constexpr bool device_type_valid(const DeviceType& type) {
    if (type.word_count < 1 || static_cast<uint32_t>(type.word_count) > SOCKET_WORDS) return false;
    const auto socket_pin = [](int8_t pin) { return pin >= 1 && pin <= 40; };
    for (int i = 0; i < address_lines(type); ++i)
        if (!socket_pin(type.pins.address[i])) return false;
    for (int8_t pin : type.pins.data)
        if (!socket_pin(pin)) return false;
    if (!socket_pin(type.pins.enable) || !socket_pin(type.pins.supply)) return false;
    int pulses = 0;
    for (const TrainStep& s : type.train) pulses += s.kind == TrainStep::pulse_ms;
    return pulses == 1;
}
