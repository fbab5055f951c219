#include "device/socket.h"

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "device/device_library.h"

const int8_t DevicePins[DEVICE_LINES] = {17, 18, 19, 16, 15, 14, 13, 27, 26, 24, 23, 22, 21};
SocketState g_socket;

namespace {
constexpr int DATA_LINE = 9;   // D0 is DevicePins[9]
constexpr int16_t VPP_PROGRAM_CODE = 206;
}  // namespace

void socket_power(int on) {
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
    if (on) {
        dac_set(DAC_VCC, selected_type().vcc_code);
        delay_ms(100);
        pin_set(PIN_SUPPLY, PIN_VCC, 1);
        dac_set(DAC_VPP, VPP_PROGRAM_CODE);
        delay_ms(100);
    } else {
        dac_set(DAC_VCC, 0);
        delay_ms(100);
        pin_set(PIN_SUPPLY, PIN_VCC, 0);
        dac_set(DAC_VPP, 0);
        delay_ms(100);
    }
}

void socket_set_address(uint32_t address) {
    for (int i = 0; i < 9; ++i) {
        const uint32_t bit = (address >> i) & 1u;
        if (bit != ((g_socket.last_address >> i) & 1u)) pin_set(DevicePins[i], PIN_LOGIC, static_cast<int>(bit));
    }
    g_socket.last_address = address;
}

void socket_set_address_data(uint32_t address, uint8_t data) {
    socket_set_address(address);
    for (int k = 0; k < 4; ++k) pin_set(DevicePins[DATA_LINE + k], PIN_LOGIC, (data >> k) & 1);
}

uint8_t socket_read_data() {
    pin_set(PIN_ENABLE, PIN_LOGIC, 0);
    uint8_t value = 0;
    for (int k = 3; k >= 0; --k) value = static_cast<uint8_t>(value * 2 + pin_level(DevicePins[DATA_LINE + k]));
    pin_set(PIN_ENABLE, PIN_LOGIC, 1);
    delay_ms(30);
    return value;
}
