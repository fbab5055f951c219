/*
 * Drives the device in the socket through the card, looking up the selected type's pins and levels
 * in each operation. Power-up and power-down both begin by resetting the switches, so neither
 * depends on what was left connected. Address changes are worked out against the last address kept
 * in g_socket, which the reset brings back in step with the pins. A read samples the data lines
 * while the enable line is low.
 */
#include "device/socket.h"

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "device/device_library.h"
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
    // All ones matches the pins just set high, so setting address 5 next drives only bit 1, bit 3
    // and the address lines above them.
    g_socket.last_address = 0xFFFFFFFFu;
}
}  // namespace

void socket_power(int on) {
    if (on) {
        socket_power_at(selected_type().vcc_code);
        return;
    }
    socket_reset();
    dac_set(DAC_VCC, 0);
    delay_ms(POWER_SETTLE_MS);
    pin_set(selected_type().pins.supply, PIN_VCC, 0);
    dac_set(DAC_VPP, 0);
    delay_ms(POWER_SETTLE_MS);
    // Signals stay held until the supply is off and has settled, so none can cut the sequence
    // short.
    signal_hold_end();
}

// From the first voltage to the end of the power-down, no signal may stop or end the process
// without the socket powered down first.
void socket_power_at(int16_t vcc_code) {
    signal_hold_begin(card_emergency_power_down);
    socket_reset();
    const DeviceType& type = selected_type();
    dac_set(DAC_VCC, vcc_code);
    delay_ms(POWER_SETTLE_MS);
    pin_set(type.pins.supply, PIN_VCC, 1);
    dac_set(DAC_VPP, type.vpp_code);
    delay_ms(POWER_SETTLE_MS);
}

void socket_set_address(uint32_t address) {
    const DeviceType& type = selected_type();
    for (int i = 0; i < address_lines(type); ++i) {
        const uint32_t bit = (address >> i) & 1u;
        if (bit != ((g_socket.last_address >> i) & 1u))
            pin_set(type.pins.address[i], PIN_LOGIC, static_cast<int>(bit));
    }
    g_socket.last_address = address;
}

void socket_set_address_data(uint32_t address, uint8_t data) {
    socket_set_address(address);
    const DevicePins& pins = selected_type().pins;
    for (int k = 0; k < DATA_LINES; ++k) pin_set(pins.data[k], PIN_LOGIC, (data >> k) & 1);
}

uint8_t socket_read_data() {
    const DevicePins& pins = selected_type().pins;
    pin_set(pins.enable, PIN_LOGIC, 0);
    uint8_t value = 0;
    // The highest line is read first: levels 1, 0, 1, 1 build up 1, 2, 5, 11.
    for (int k = DATA_LINES - 1; k >= 0; --k) value = static_cast<uint8_t>(value * 2 + pin_level(pins.data[k]));
    pin_set(pins.enable, PIN_LOGIC, 1);
    delay_ms(READ_SETTLE_MS);
    return value;
}
