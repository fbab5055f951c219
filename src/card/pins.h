// Per-pin view of the socket: which register and bit controls each function of each pin.
#pragma once
#include <cstdint>

struct PinMap {
    int8_t index;    // register index within the function's group, -1 when the pin lacks it
    uint8_t mask;
};

const PinMap* pin_map(uint8_t function);   // 40 entries, or nullptr for an unknown code
int pin_set(int16_t pin, uint8_t function, int on);
int pin_level(int16_t pin);
