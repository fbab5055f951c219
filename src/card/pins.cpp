/*
 * Translates a socket pin number and a function code into one bit of a card register. Each
 * function has a 40-entry table indexed by pin - 1, and pin_set changes the bit through the
 * register copies in g_card, so those copies must match the card. It also orders the writes so
 * that a pin switched to one function has its other switches opened first. pin_level reads the
 * logic bit back from the card.
 */
#include "card/pins.h"

#include "card/card_registers.h"

namespace {
constexpr PinMap NO = {-1, 0};

// Register (pin - 1) / 8, bit (pin - 1) % 8: pin 11 is register 1, mask 0x04. VPP_MAP and F0_MAP
// use the same place for the pins they have.
constexpr PinMap LOGIC_MAP[40] = {
    {0, 0x01}, {0, 0x02}, {0, 0x04}, {0, 0x08}, {0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80},
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    {4, 0x01}, {4, 0x02}, {4, 0x04}, {4, 0x08}, {4, 0x10}, {4, 0x20}, {4, 0x40}, {4, 0x80},
};

constexpr PinMap VPP_MAP[40] = {
    {0, 0x01}, NO,        NO,        NO,        {0, 0x10}, NO,        {0, 0x40}, NO,
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    NO,        NO,        NO,        {4, 0x08}, NO,        NO,        NO,        NO,
};

constexpr PinMap F0_MAP[40] = {
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
    {1, 0x01}, {1, 0x02}, {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {1, 0x80},
    {2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}, {2, 0x80},
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80},
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
};

constexpr PinMap F5_MAP[40] = {
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, {0, 0x80}, {0, 0x40}, {0, 0x20}, {0, 0x10}, {0, 0x08},
    NO, NO, NO, NO, NO, NO, NO, NO,
};

// Bits run downwards as pin numbers rise, from register 1 mask 0x20 at pin 1 to register 0 mask
// 0x01 at pin 40.
constexpr PinMap VCC_MAP[40] = {
    {1, 0x20}, NO,        NO,        NO,        {1, 0x10}, NO,        {1, 0x08}, NO,
    {1, 0x04}, NO,        NO,        NO,        NO,        NO,        NO,        NO,
    NO,        NO,        NO,        NO,        NO,        NO,        NO,        NO,
    NO,        {1, 0x02}, {1, 0x01}, {0, 0x80}, {0, 0x40}, {0, 0x20}, {0, 0x10}, {0, 0x08},
    NO,        {0, 0x04}, NO,        {0, 0x02}, NO,        NO,        NO,        {0, 0x01},
};

// set G / clear G on the pin's register of G, from the copy; nothing for a pin without G.
void change(uint8_t function, int k, bool on) {
    const PinMap& e = pin_map(function)[k];
    if (e.index < 0) return;
    const auto index = static_cast<uint8_t>(e.index);
    // The copy supplies the other seven bits, so neighbouring pins keep their state. It is never
    // null here, as each table's indexes lie within its group's shadow array.
    const uint8_t old = *card_shadow(function, index);
    card_write(function, index, static_cast<uint8_t>(on ? old | e.mask : old & ~e.mask));
}

void release(uint8_t function, int k) { change(function, k, false); }
}  // namespace

const PinMap* pin_map(uint8_t function) {
    switch (function) {
    case PIN_LOGIC: return LOGIC_MAP;
    case PIN_VPP: return VPP_MAP;
    case PIN_F0: return F0_MAP;
    case PIN_F5: return F5_MAP;
    case PIN_VCC: return VCC_MAP;
    default: return nullptr;
    }
}

int pin_set(int16_t pin, uint8_t function, int on) {
    if (pin < 1 || pin > 40 || !pin_map(function)) return 0;
    const int k = pin - 1;
    // Example: PIN_VCC on for pin 28 sets logic register 3 mask 0x08, clears the pin's VPP, F0 and
    // F5 bits, and only then sets VCC register 0 mask 0x80.
    if (function != PIN_LOGIC && on) {
        change(PIN_LOGIC, k, true);
        if (function != PIN_VPP) release(PIN_VPP, k);
        if (function != PIN_F0) release(PIN_F0, k);
        if (function != PIN_F5) release(PIN_F5, k);
        if (function != PIN_VCC) release(PIN_VCC, k);
    }
    // The switches open before the logic bit goes low, so the pin is not pulled low while one
    // still feeds it.
    if (function == PIN_LOGIC && !on) {
        release(PIN_VPP, k);
        release(PIN_F0, k);
        release(PIN_F5, k);
        release(PIN_VCC, k);
    }
    if (function == PIN_LOGIC) {
        change(PIN_LOGIC, k, on != 0);
        return 1;
    }
    // By now a request to switch on has already raised the logic bit and opened the pin's other
    // switches, even when 0 is returned.
    if (pin_map(function)[k].index < 0) return 0;
    change(function, k, on != 0);
    return 1;
}

// A pin number outside 1 to 40 gives 0, the same as a low level.
int pin_level(int16_t pin) {
    if (pin < 1 || pin > 40) return 0;
    const int k = pin - 1;
    const PinMap& e = LOGIC_MAP[k];
    return (card_read(PIN_LOGIC, static_cast<uint8_t>(e.index)) & e.mask) ? 1 : 0;
}
