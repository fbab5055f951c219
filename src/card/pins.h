// Per-pin view of the socket: which register and bit controls each function of each pin.
#pragma once
#include <cstdint>

#include "card/card_registers.h"

struct PinMap {
    int8_t index;    // register index within the function's group, -1 when the pin lacks it
    uint8_t mask;
};

namespace pin_maps {
inline constexpr PinMap NO = {-1, 0};

inline constexpr PinMap LOGIC[40] = {
    {0, 0x01}, {0, 0x02}, {0, 0x04}, {0, 0x08}, {0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80},
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    {4, 0x01}, {4, 0x02}, {4, 0x04}, {4, 0x08}, {4, 0x10}, {4, 0x20}, {4, 0x40}, {4, 0x80},
};

inline constexpr PinMap VPP[40] = {
    {0, 0x01}, NO,        NO,        NO,        {0, 0x10}, NO,        {0, 0x40}, NO,
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    NO,        NO,        NO,        {4, 0x08}, NO,        NO,        NO,        NO,
};

inline constexpr PinMap F0[40] = {
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
};

inline constexpr PinMap F5[40] = {
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, {0, 0x80}, {0, 0x40}, {0, 0x20}, {0, 0x10}, {0, 0x08},
    NO, NO, NO, NO, NO, NO, NO, NO,
};

inline constexpr PinMap VCC[40] = {
    {1, 0x20}, NO,        NO,        NO,        {1, 0x10}, NO,        {1, 0x08}, NO,
    {1, 0x04}, NO,        NO,        NO,        NO,        NO,        NO,        NO,
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
    NO,        {1, 0x02}, {1, 0x01}, {0, 0x80}, {0, 0x40}, {0, 0x20}, {0, 0x10}, {0, 0x08},
    NO,        {0, 0x04}, NO,        {0, 0x02}, NO,        NO,        NO,        {0, 0x01},
};
}  // namespace pin_maps

// The function's 40 entries, or nullptr for an unknown code.
constexpr const PinMap* pin_map(uint8_t function) {
    switch (function) {
    case PIN_LOGIC: return pin_maps::LOGIC;
    case PIN_VPP: return pin_maps::VPP;
    case PIN_F0: return pin_maps::F0;
    case PIN_F5: return pin_maps::F5;
    case PIN_VCC: return pin_maps::VCC;
    default: return nullptr;
    }
}

// Whether socket pin (1 to 40) has the function: every pin has PIN_LOGIC, the switches only
// where the card wires them. False for a pin off the socket or an unknown code.
constexpr bool pin_has(int pin, uint8_t function) {
    if (pin < 1 || pin > 40) return false;
    switch (function) {
    case PIN_LOGIC: return pin_maps::LOGIC[pin - 1].index >= 0;
    case PIN_VPP: return pin_maps::VPP[pin - 1].index >= 0;
    case PIN_F0: return pin_maps::F0[pin - 1].index >= 0;
    case PIN_F5: return pin_maps::F5[pin - 1].index >= 0;
    case PIN_VCC: return pin_maps::VCC[pin - 1].index >= 0;
    default: return false;
    }
}

int pin_set(int16_t pin, uint8_t function, int on);
int pin_level(int16_t pin);
