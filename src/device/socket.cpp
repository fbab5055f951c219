#include "device/socket.h"

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "platform/process/signals.h"

SocketState g_socket;

namespace {
// Every switch group reset: every switch open and every pin high, the rails at code 0.
void socket_reset() {
    dac_set(DAC_E6, 0);
    dac_set(DAC_VPP, 0);
    card_write(REG_CONTROL, 0, CONTROL_NONE);
    card_write(PIN_F5, 0, SWITCHES_OPEN);
    card_write(PIN_F5, 1, SWITCHES_OPEN);
    card_write(PIN_VCC, 0, SWITCHES_OPEN);
    card_write(PIN_VCC, 1, SWITCHES_OPEN);
    for (uint8_t i = 0; i < 5; ++i) {
        card_write(PIN_VPP, i, SWITCHES_OPEN);
        card_write(PIN_F0, i, SWITCHES_OPEN);
        card_write(PIN_LOGIC, i, LOGIC_ALL_HIGH);
    }
    g_socket.last_address = 0xFFFFFFFFu;
}

// The pins the type holds at a level through every access: the reset left them high.
void hold_pins(const DeviceType& type) {
    for (const HeldPin& h : type.pins.held)
        if (h.pin != 0 && h.level == 0) pin_set(h.pin, PIN_LOGIC, 0);
}
}  // namespace

void socket_power(const DeviceType& type, int on) {
    if (on) {
        socket_power_at(type, type.vcc_code);
        return;
    }
    socket_reset();
    dac_set(DAC_VCC, 0);
    delay_ms(POWER_SETTLE_MS);
    pin_set(type.pins.supply, PIN_VCC, 0);
    dac_set(DAC_VPP, 0);
    delay_ms(POWER_SETTLE_MS);
    signal_hold_end();
}

// From the first voltage to the end of the power-down, no signal may stop or end the process
// without the socket powered down first.
void socket_power_at(const DeviceType& type, int16_t vcc_code) {
    signal_hold_begin(card_emergency_power_down);
    socket_reset();
    hold_pins(type);
    dac_set(DAC_VCC, vcc_code);
    delay_ms(POWER_SETTLE_MS);
    pin_set(type.pins.supply, PIN_VCC, 1);
    dac_set(DAC_VPP, type.vpp_code);
    delay_ms(POWER_SETTLE_MS);
}

void socket_set_address(const DeviceType& type, uint32_t address) {
    const uint32_t changed = address ^ g_socket.last_address;
    for (int i = 0; i < type.address_lines; ++i)
        if ((changed >> i) & 1u) pin_set(type.pins.address[i], PIN_LOGIC, static_cast<int>((address >> i) & 1u));
    g_socket.last_address = address;
}

void socket_set_address_data(const DeviceType& type, uint32_t address, uint8_t data) {
    socket_set_address(type, address);
    for (int k = 0; k < type.data_lines; ++k) pin_set(type.pins.data[k], PIN_LOGIC, (data >> k) & 1);
}

uint8_t socket_read_data(const DeviceType& type) {
    pin_set(type.pins.enable, PIN_LOGIC, 0);
    uint8_t value = 0;
    for (int k = type.data_lines - 1; k >= 0; --k) value = static_cast<uint8_t>(value * 2 + pin_level(type.pins.data[k]));
    pin_set(type.pins.enable, PIN_LOGIC, 1);
    delay_ms(READ_SETTLE_MS);
    return value;
}
