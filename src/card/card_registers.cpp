#include "card/card_registers.h"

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
    if (uint8_t* copy = card_shadow(group, index)) *copy = value;
    port_out(static_cast<uint16_t>(g_card.io_base + 2), value);
}

uint8_t card_read(uint8_t group, uint8_t index) {
    if (group != PIN_LOGIC)
        if (uint8_t* copy = card_shadow(group, index)) return *copy;
    port_out(g_card.io_base, static_cast<uint8_t>(group + index));
    return port_in(static_cast<uint16_t>(g_card.io_base + 2));
}

void dac_set(uint8_t reg, int16_t code) {
    const auto t = static_cast<int16_t>(code * 10);
    int data = 0;
    switch (reg) {
    case DAC_VPP: data = code + 6; break;
    case DAC_E6: data = t / 6 + 10; break;
    case DAC_VCC: data = t / 4 + 15; break;
    default: return;
    }
    port_out(g_card.io_base, reg);
    port_out(static_cast<uint16_t>(g_card.io_base + 2), static_cast<uint8_t>(data & 0xFF));
}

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

void dac_zero() {
    dac_set(DAC_VPP, 0);
    dac_set(DAC_E6, 0);
    dac_set(DAC_VCC, 0);
}
