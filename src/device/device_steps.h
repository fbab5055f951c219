// The steps of the device operations that draw nothing: one fuse's programming pulse train,
// one word read, one word read back after its pulse trains. The P, R and V screens and the
// command line are built on the same steps, so both drive the socket the same way.
#pragma once
#include <cstdint>
#include <string>

#include "device/device_type.h"

// The supply pin back on the supply rail before a word is read back.
constexpr uint16_t READ_BACK_SETTLE_US = 10;

// The fuse of the data bit in mask (1, 2, 4 or 8) at address: the type's pulse train, step by
// step. The socket must be powered. Returns how long the programming pulse lasted in
// microseconds on the program's clock: from just before the write that takes the enable line
// low to just after the one that takes it high again (real time: the monotonic clock; virtual
// time: exactly the virtual time between them).
// tally, when given, counts the pulse the moment it begins (the enable line low on the
// programming rail, before the first wait where a signal may end the program) in *count and
// marks its bit in *bits.
struct PulseTally {
    unsigned* count = nullptr;
    uint8_t* bits = nullptr;
};
uint64_t program_pulse(const DeviceType& type, uint32_t address, uint8_t mask, const PulseTally& tally = {});

// What the pulse watchdog makes of a programming pulse that lasted us microseconds, for the
// type: within its warning limit as the lines show it (tenths of a millisecond); longer, a
// warning; past its stop limit, what the chip can take, the run stops at once.
enum class PulseVerdict { on_time, long_pulse, too_long };
PulseVerdict pulse_verdict(const DeviceType& type, uint64_t us);

// The word at address, read as R and V read it: the address lines, then the data lines.
uint8_t socket_read_word(const DeviceType& type, uint32_t address);

// The word at address right after its pulse trains: the data lines released high and the
// supply pin back on the supply rail, then read as socket_read_word reads.
uint8_t socket_read_back(const DeviceType& type, uint32_t address);

// The fault the card reported (platform/pc/ports.h: the simulation's stressed device, a chip
// file that takes no fuse), without the "fault: " its line begins with; "" when none. A run
// stops on it: what it reads or programs after it cannot be trusted.
std::string card_fault();
