// The steps of the device operations that draw nothing: one fuse's programming pulse train,
// one word read, one word read back after its pulse trains. The P, R and V screens and the
// command line are built on the same steps, so both drive the socket the same way.
#pragma once
#include <cstdint>

// The train's waits, in its order.
constexpr uint16_t PULSE_SETTLE_US = 10;     // after each switch of the supply pin or the enable line
constexpr uint16_t PULSE_EDGE_US = 500;      // around the enable pulse on the programming rail
constexpr unsigned PULSE_LOW_MS = 4;         // the enable pulse that blows the fuse
constexpr uint16_t PULSE_RECOVER_US = 1000;  // the supply back on the supply rail
constexpr unsigned PULSE_TAIL_MS = 1;        // the enable line low before the supply is let go
// The pulse train's waits together (the rest after it not included).
constexpr uint64_t PULSE_TRAIN_WAITS_US =
    4 * PULSE_SETTLE_US + 2 * PULSE_EDGE_US + PULSE_LOW_MS * 1000 + PULSE_RECOVER_US + PULSE_TAIL_MS * 1000;
// The wait after every bit of a word on the P key, pulsed or not; the command line waits it
// after every train.
constexpr unsigned FUSE_REST_MS = 14;

// The fuse of the data bit in mask (1, 2, 4 or 8) at address: Dk low, the supply pin on the
// programming rail while the enable line pulses low, then back on the supply rail and let go
// with the enable line low. The socket must be powered.
void program_pulse(uint32_t address, uint8_t mask);

// The word at address, read as R and V read it: the address lines, then the data lines.
uint8_t socket_read_word(uint32_t address);

// The word at address right after its pulse trains: the data lines released high and the
// supply pin back on the supply rail, then read as socket_read_word reads.
uint8_t socket_read_back(uint32_t address);
