/*
 * Drives the card through a select port at the I/O base and a data port two above it. Writes
 * through card_write also update the copies in g_card, which answer later reads of the switch and
 * control groups. DAC codes are converted to a byte first and, like the emergency path, leave the
 * copies untouched.
 */
#include "card/card_registers.h"

#include <initializer_list>

#include "platform/pc/ports.h"

CardState g_card;

void card_set_io_base(uint16_t io_base) { g_card.io_base = io_base; }

uint8_t* card_shadow(uint8_t group, uint8_t index) {
    auto& r = g_card.regs;
    switch (group) {
    case PIN_LOGIC: return index < 5 ? &r.logic[index] : nullptr;
    case PIN_VPP: return index < 5 ? &r.vpp[index] : nullptr;
    case PIN_VCC: return index < 2 ? &r.vcc[index] : nullptr;
    case REG_CONTROL: return index < 1 ? &r.control : nullptr;
    case PIN_F0: return index < 5 ? &r.f0[index] : nullptr;
    case PIN_F5: return index < 2 ? &r.f5[index] : nullptr;
    default: return nullptr;
    }
}

void card_write(uint8_t group, uint8_t index, uint8_t value) {
    port_out(g_card.io_base, static_cast<uint8_t>(group + index));
    // Codes without a copy still reach the port; card detection pulses DAC_VCC this way.
    if (uint8_t* copy = card_shadow(group, index)) *copy = value;
    port_out(static_cast<uint16_t>(g_card.io_base + 2), value);
}

uint8_t card_read(uint8_t group, uint8_t index) {
    // The logic copy holds only the last byte written, so these registers are read from the port.
    if (group != PIN_LOGIC)
        if (uint8_t* copy = card_shadow(group, index)) return *copy;
    port_out(g_card.io_base, static_cast<uint8_t>(group + index));
    return port_in(static_cast<uint16_t>(g_card.io_base + 2));
}

void dac_set(uint8_t reg, int16_t code) {
    // Code 50 for DAC_VCC gives 500 / 4 + 15 = 140; a register that is no DAC gives -1 and nothing
    // is sent.
    const int data = dac_data(reg, code);
    if (data < 0) return;
    port_out(g_card.io_base, reg);
    port_out(static_cast<uint16_t>(g_card.io_base + 2), static_cast<uint8_t>(data));
}

// Leaves the DAC levels as they are; dac_zero sets those.
void card_reset_switches() {
    for (uint8_t i = 0; i < 5; ++i) {
        card_write(PIN_LOGIC, i, LOGIC_ALL_HIGH);
        card_write(PIN_VPP, i, SWITCHES_OPEN);
        card_write(PIN_F0, i, SWITCHES_OPEN);
    }
    for (uint8_t i = 0; i < 2; ++i) {
        card_write(PIN_VCC, i, SWITCHES_OPEN);
        card_write(PIN_F5, i, SWITCHES_OPEN);
    }
    card_write(REG_CONTROL, 0, CONTROL_NONE);
}

// Code 0 is not byte 0: the bytes sent are 6, 10 and 15.
void dac_zero() {
    dac_set(DAC_VPP, 0);
    dac_set(DAC_E6, 0);
    dac_set(DAC_VCC, 0);
}

namespace {
void emergency_write(uint8_t reg, uint8_t value) {
    port_emergency_out(g_card.io_base, reg);
    port_emergency_out(static_cast<uint16_t>(g_card.io_base + 2), value);
}
}  // namespace

void card_emergency_power_down() {
    for (uint8_t i = 0; i < 5; ++i) emergency_write(static_cast<uint8_t>(PIN_VPP + i), SWITCHES_OPEN);
    for (uint8_t i = 0; i < 2; ++i) emergency_write(static_cast<uint8_t>(PIN_VCC + i), SWITCHES_OPEN);
    // Same bytes as dac_zero, but DAC_VCC goes before DAC_E6.
    for (uint8_t dac : {DAC_VPP, DAC_VCC, DAC_E6}) emergency_write(dac, static_cast<uint8_t>(dac_data(dac, 0)));
    for (uint8_t i = 0; i < 5; ++i) emergency_write(static_cast<uint8_t>(PIN_F0 + i), SWITCHES_OPEN);
    for (uint8_t i = 0; i < 2; ++i) emergency_write(static_cast<uint8_t>(PIN_F5 + i), SWITCHES_OPEN);
    for (uint8_t i = 0; i < 5; ++i) emergency_write(static_cast<uint8_t>(PIN_LOGIC + i), LOGIC_ALL_HIGH);
}
