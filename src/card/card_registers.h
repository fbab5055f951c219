// The IF card's register interface: select port = I/O base, data port = I/O base + 2.
#pragma once
#include <cstdint>

constexpr uint8_t PIN_LOGIC = 0xE0;    // 0xE0-0xE4, logic bit of each socket pin
constexpr uint8_t DAC_VPP = 0xE5;
constexpr uint8_t DAC_E6 = 0xE6;
constexpr uint8_t DAC_VCC = 0xE7;
constexpr uint8_t PIN_VPP = 0xE8;      // 0xE8-0xEC
constexpr uint8_t PIN_VCC = 0xED;      // 0xED-0xEE
constexpr uint8_t REG_CONTROL = 0xEF;
constexpr uint8_t PIN_F0 = 0xF0;       // 0xF0-0xF4
constexpr uint8_t PIN_F5 = 0xF5;       // 0xF5-0xF6
constexpr uint8_t REG_STATUS = 0xF7;
constexpr uint8_t REG_ID = 0xF8;

constexpr uint16_t IO_BASE_DEFAULT = 0x2E0;

// Shadow copies of the registers the program never reads back.
struct CardRegisters {
    uint8_t logic[5];
    uint8_t vpp[5];
    uint8_t vcc[2];
    uint8_t control;
    uint8_t f0[5];
    uint8_t f5[2];
};

// Program-wide state of the card subsystem.
struct CardState {
    uint16_t io_base = IO_BASE_DEFAULT;
    CardRegisters regs{};
    int16_t card_present = 0;
    int16_t detection_done = 0;
};
extern CardState g_card;
void card_reset();
// The only writer of the I/O base address (the settings file and the I/O base screen).
void card_set_io_base(uint16_t io_base);

void card_write(uint8_t group, uint8_t index, uint8_t value);
uint8_t card_read(uint8_t group, uint8_t index);
void dac_set(uint8_t reg, int16_t code);
void card_reset_switches();
void dac_zero();
// The copy of one register of a shadowed group, or nullptr for other codes.
uint8_t* card_shadow(uint8_t group, uint8_t index);
