/*
 * Carries out the socket-level steps of a device operation: pulsing one fuse, judging the pulse,
 * reading a word and fetching the card's fault text. Pins, pulse train and limits come from the
 * DeviceType passed in, and nothing is kept here between calls. The time program_pulse returns is
 * what pulse_verdict judges. After a train, socket_read_back restores the supply before it joins
 * the plain read path.
 */
#include "device/device_steps.h"

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "device/socket.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"

uint64_t program_pulse(const DeviceType& type, uint32_t address, uint8_t mask, const PulseTally& tally) {
    const DevicePins& pins = type.pins;
    uint64_t low_at = 0, lasted = 0;
    bool in_pulse = false;
    for (const TrainStep& s : type.train) {
        switch (s.kind) {
        // Inverting the mask pulls only the chosen line low: mask 0x04 gives 0xFB, so D2 is 0 and
        // the others 1.
        case TrainStep::lines: socket_set_address_data(type, address, static_cast<uint8_t>(mask ^ 0xFF)); break;
        case TrainStep::supply_on: pin_set(pins.supply, static_cast<uint8_t>(s.value), 1); break;
        case TrainStep::supply_off: pin_set(pins.supply, static_cast<uint8_t>(s.value), 0); break;
        case TrainStep::enable_high:
            pin_set(pins.enable, PIN_LOGIC, 1);
            // Only a rise that follows a pulse_ms step is timed, from the latest fall of the line;
            // other rises leave lasted unchanged.
            if (in_pulse) lasted = clock_now_us() - low_at;
            in_pulse = false;
            break;
        case TrainStep::enable_low:
            low_at = clock_now_us();
            pin_set(pins.enable, PIN_LOGIC, 0);
            break;
        case TrainStep::wait_us: delay_us(s.value); break;
        case TrainStep::wait_ms: delay_ms(s.value); break;
        case TrainStep::pulse_ms:
            in_pulse = true;
            if (tally.count) ++*tally.count;
            if (tally.bits) *tally.bits = static_cast<uint8_t>(*tally.bits | mask);
            delay_ms(s.value);
            break;
        }
    }
    return lasted;
}

namespace {
// Microseconds in tenths of a millisecond, as the lines show a pulse.
uint64_t tenths_of_ms(uint64_t us) { return (us + 50) / 100; }
}  // namespace

PulseVerdict pulse_verdict(const DeviceType& type, uint64_t us) {
    if (us > type.pulse_stop_us) return PulseVerdict::too_long;
    // Both sides are rounded to tenths first: with a limit of 1500 us, 1549 still counts as 15
    // tenths and is on time, while 1550 becomes 16 and warns. The stop limit above is compared in
    // exact microseconds.
    return tenths_of_ms(us) > tenths_of_ms(type.pulse_warn_us) ? PulseVerdict::long_pulse : PulseVerdict::on_time;
}

uint8_t socket_read_word(const DeviceType& type, uint32_t address) {
    socket_set_address(type, address);
    return socket_read_data(type);
}

// The train leaves the supply pin let go and Dk held low; the chip is read only once it is
// powered again with no data line driven, so the card never fights its outputs.
uint8_t socket_read_back(const DeviceType& type, uint32_t address) {
    socket_set_address_data(type, address, LOGIC_ALL_HIGH);
    pin_set(type.pins.supply, PIN_VCC, 1);
    delay_us(READ_BACK_SETTLE_US);
    return socket_read_word(type, address);
}

std::string card_fault() {
    const char* fault = port_bus_fault();
    if (!fault) return "";
    const std::string text = fault;
    const std::string prefix = "fault: ";
    // "fault: x" comes back as "x"; text without the prefix, or shorter than it, is returned
    // whole.
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}
