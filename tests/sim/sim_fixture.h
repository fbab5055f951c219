// The simulated card driven through the port bus as a program would: its registers, and the
// PROM in the socket read and programmed pin by pin, so that a test says what the chip sees.
#pragma once
#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "support/fixture.h"

namespace sim_bus {
constexpr uint16_t SEL = 0x2E0, DATA = 0x2E2;

inline void reg_write(uint8_t reg, uint8_t v) {
    port_out(SEL, reg);
    port_out(DATA, v);
}
inline uint8_t reg_read(uint8_t reg) {
    port_out(SEL, reg);
    return port_in(DATA);
}
// Every logic bit 1, every switch open.
inline void all_released() {
    for (uint8_t r = 0xE0; r <= 0xE4; ++r) reg_write(r, 0xFF);
    for (uint8_t r = 0xE8; r <= 0xF6; ++r) reg_write(r, 0);
}

// The PROM's socket pins, as the card's design wires them.
constexpr int ADDRESS_PINS[9] = {17, 18, 19, 16, 15, 14, 13, 27, 26};   // A0..A8
constexpr int DATA_PINS[4] = {24, 23, 22, 21};                          // D0..D3
constexpr int PIN_CE = 25;
// Supply rail data (DAC_VCC): (data - 15) x 40 mV.
constexpr uint8_t SUPPLY_4V48 = 127, SUPPLY_5V = 140;
constexpr uint8_t PROGRAM_20V6 = 212;   // DAC_VPP data of the programming rail

// The word the data pins give (D0 in bit 0), as the card reads them now.
inline int data_pins() {
    const uint8_t v = reg_read(0xE2);   // pins 17-24: D0 is pin 24, bit 7
    int word = 0;
    for (int k = 0; k < 4; ++k) word |= (v >> (7 - k) & 1) << k;
    return word;
}

// The PROM in the socket, pin by pin through the logic registers and pin 28's switches.
class Prom {
public:
    Prom() { all_released(); }

    // Pin 28 switched to the supply rail at this DAC_VCC data.
    void supply(uint8_t vcc_data) {
        reg_write(0xE7, vcc_data);
        reg_write(0xED, 0x80);
    }
    void unpowered() { reg_write(0xED, 0x00); }
    void line(int pin, int level) {
        const int r = (pin - 1) / 8;
        const auto mask = static_cast<uint8_t>(1u << ((pin - 1) % 8));
        logic[r] = static_cast<uint8_t>(level ? logic[r] | mask : logic[r] & ~mask);
        reg_write(static_cast<uint8_t>(0xE0 + r), logic[r]);
    }
    void address(int a) {
        for (int i = 0; i < 9; ++i) line(ADDRESS_PINS[i], a >> i & 1);
    }
    void data_released() {
        for (int pin : DATA_PINS) line(pin, 1);
    }
    // One read: the address set, /CE low, the data pins read, /CE high.
    int read(int a) {
        address(a);
        data_released();
        line(PIN_CE, 0);
        const int word = data_pins();
        line(PIN_CE, 1);
        return word;
    }
    // One programming pulse on the fuse of bit at a: Dk held low, the others high, pin 28
    // moved to the programming rail, /CE low for low_ms, then pin 28 back on the supply.
    void pulse(int a, int bit, unsigned low_ms = 4) {
        address(a);
        for (int k = 0; k < 4; ++k) line(DATA_PINS[k], k != bit);
        reg_write(0xE5, PROGRAM_20V6);
        reg_write(0xED, 0x00);
        reg_write(0xEB, 0x08);
        line(PIN_CE, 0);
        delay_ms(low_ms);
        line(PIN_CE, 1);
        reg_write(0xEB, 0x00);
        reg_write(0xED, 0x80);
        data_released();
    }

private:
    uint8_t logic[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};
}  // namespace sim_bus
