// The IF card's register interface: select port = I/O base, data port = I/O base + 2.
// Each register's code is followed by the names of the bits and values written to it.
#pragma once
#include <cstdint>

constexpr uint8_t PIN_LOGIC = 0xE0;    // 0xE0-0xE4, logic bit of each socket pin
constexpr uint8_t LOGIC_ALL_HIGH = 0xFF;   // every pin of a register released high
constexpr uint8_t DAC_VPP = 0xE5;
constexpr uint8_t DAC_E6 = 0xE6;
constexpr uint8_t DAC_VCC = 0xE7;
// Card detection writes raw values to DAC_VCC: its bits 0 and 1 are the two lines of the
// detection logic's pulse counter. A rising CLK clears the counter while EN is low and
// counts it up while EN is high.
constexpr uint8_t DETECT_LINES_LOW = 0x00;
constexpr uint8_t DETECT_CLK = 0x01;
constexpr uint8_t DETECT_EN = 0x02;
constexpr uint8_t PIN_VPP = 0xE8;      // 0xE8-0xEC
constexpr uint8_t PIN_VCC = 0xED;      // 0xED-0xEE
constexpr uint8_t REG_CONTROL = 0xEF;
constexpr uint8_t CONTROL_NONE = 0x00;     // the only control byte this program writes
constexpr uint8_t PIN_F0 = 0xF0;       // 0xF0-0xF4
constexpr uint8_t PIN_F5 = 0xF5;       // 0xF5-0xF6
// Every switch group (PIN_VPP, PIN_VCC, PIN_F0, PIN_F5): a register of all switches open.
constexpr uint8_t SWITCHES_OPEN = 0x00;
constexpr uint8_t REG_STATUS = 0xF7;
constexpr uint8_t STATUS_NONE = 0x00;      // any time but right after a run that passed
constexpr uint8_t STATUS_PASSED = 0x08;    // right after a successful program or verify run
constexpr uint8_t REG_ID = 0xF8;
constexpr uint8_t ID_ANSWER = 0x0F;        // bits 0-3: the detection answer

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
// The byte a DAC takes for a code (tenths of a volt for DAC_VCC and DAC_E6, the programming
// level's own code for DAC_VPP), as the card's arithmetic gives it, cut to 8 bits; -1 for a
// register that is no DAC.
constexpr int dac_data(uint8_t reg, int16_t code) {
    const auto t = static_cast<int16_t>(code * 10);
    switch (reg) {
    case DAC_VPP: return (code + 6) & 0xFF;
    case DAC_E6: return (t / 6 + 10) & 0xFF;
    case DAC_VCC: return (t / 4 + 15) & 0xFF;
    default: return -1;
    }
}
// Whether the code reaches the DAC as itself: no step of the arithmetic wraps (a code whose
// tenfold leaves 16 bits, or whose byte leaves 0 to 255), so the level set is the one meant.
constexpr bool dac_code_fits(uint8_t reg, int16_t code) {
    const int tenfold = code * 10;
    if (tenfold < INT16_MIN || tenfold > INT16_MAX) return false;
    int data = -1;
    switch (reg) {
    case DAC_VPP: data = code + 6; break;
    case DAC_E6: data = tenfold / 6 + 10; break;
    case DAC_VCC: data = tenfold / 4 + 15; break;
    default: return false;
    }
    return data >= 0 && data <= 0xFF;
}
void dac_set(uint8_t reg, int16_t code);
void card_reset_switches();
void dac_zero();
// From a signal handler, when the program dies while the socket is powered: the programming
// rail's switches opened first (so that no pulse can end in a blow), then the supply's, both
// rails at code 0 and every other switch open, every pin high. Only async-signal-safe steps:
// straight to the ports, no shadow copy kept.
void card_emergency_power_down();
// The copy of one register of a shadowed group, or nullptr for other codes.
uint8_t* card_shadow(uint8_t group, uint8_t index);
