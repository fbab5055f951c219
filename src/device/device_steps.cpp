#include "device/device_steps.h"

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "device/socket.h"

void program_pulse(uint32_t address, uint8_t mask) {
    socket_set_address_data(address, static_cast<uint8_t>(mask ^ 0xFF));
    pin_set(PIN_SUPPLY, PIN_VCC, 1);
    delay_us(PULSE_SETTLE_US);
    pin_set(PIN_ENABLE, PIN_LOGIC, 1);
    delay_us(PULSE_SETTLE_US);
    pin_set(PIN_SUPPLY, PIN_VPP, 1);
    delay_us(PULSE_EDGE_US);
    pin_set(PIN_ENABLE, PIN_LOGIC, 0);
    delay_ms(PULSE_LOW_MS);
    pin_set(PIN_ENABLE, PIN_LOGIC, 1);
    delay_us(PULSE_EDGE_US);
    pin_set(PIN_SUPPLY, PIN_VPP, 0);
    pin_set(PIN_SUPPLY, PIN_VCC, 1);
    delay_us(PULSE_SETTLE_US);
    delay_us(PULSE_RECOVER_US);
    pin_set(PIN_ENABLE, PIN_LOGIC, 0);
    delay_us(PULSE_SETTLE_US);
    delay_ms(PULSE_TAIL_MS);
    pin_set(PIN_SUPPLY, PIN_VCC, 0);
}

uint8_t socket_read_word(uint32_t address) {
    socket_set_address(address);
    return socket_read_data();
}

// The train leaves the supply pin let go and Dk held low; the chip is read only once it is
// powered again with no data line driven, so the card never fights its outputs.
uint8_t socket_read_back(uint32_t address) {
    socket_set_address_data(address, LOGIC_ALL_HIGH);
    pin_set(PIN_SUPPLY, PIN_VCC, 1);
    delay_us(PULSE_SETTLE_US);
    return socket_read_word(address);
}
