// The steps of the device operations that draw nothing: one fuse's programming pulse train,
// one word read, one word read back after its pulse trains. The P, R and V screens and the
// command line are built on the same steps, so both drive the socket the same way.
#pragma once
#include <cstdint>
#include <string>

// The wait after every bit of a word on the P key, pulsed or not; the command line waits it
// after every train.
constexpr unsigned FUSE_REST_MS = 14;
// The supply pin back on the supply rail before a word is read back.
constexpr uint16_t READ_BACK_SETTLE_US = 10;

// The fuse of the data bit in mask (1, 2, 4 or 8) at address: the selected type's pulse train,
// step by step. The socket must be powered. Returns how long the programming pulse lasted in
// microseconds on the program's clock: from just before the write that takes the enable line
// low to just after the one that takes it high again (real time: the monotonic clock; virtual
// time: exactly the virtual time between them).
uint64_t program_pulse(uint32_t address, uint8_t mask);

// What the pulse watchdog of the command line makes of a programming pulse that lasted us
// microseconds, for the selected type: within the train's pulse and its slack as the lines
// show it (tenths of a millisecond); longer, a warning; past what the chip can take, the run
// stops at once.
enum class PulseVerdict { on_time, long_pulse, too_long };
PulseVerdict pulse_verdict(uint64_t us);
// A pulse longer than this, as the lines show it, is a long one: the train's pulse and the slack.
uint64_t long_pulse_us();

// The word at address, read as R and V read it: the address lines, then the data lines.
uint8_t socket_read_word(uint32_t address);

// The word at address right after its pulse trains: the data lines released high and the
// supply pin back on the supply rail, then read as socket_read_word reads.
uint8_t socket_read_back(uint32_t address);

// The fault the card reported (platform/pc/ports.h: the simulation's stressed device, a chip
// file that takes no fuse), without the "fault: " its line begins with; "" when none. A run
// stops on it: what it reads or programs after it cannot be trusted.
std::string card_fault();
