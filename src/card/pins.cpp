/*
 * Switches the functions of single socket pins by setting or clearing their bits in the card's
 * registers. pin_set finds the pin in the function's map; change merges its bit into the shadow
 * copy and writes the whole register, so the neighbours that share it keep their state. pin_level
 * reads the card itself, not the copy.
 */
#include "card/pins.h"

#include "card/card_registers.h"

namespace {
// set G / clear G on the pin's register of G, from the copy; nothing for a pin without G.
void change(uint8_t function, int k, bool on) {
    const PinMap& e = pin_map(function)[k];
    if (e.index < 0) return;
    const auto index = static_cast<uint8_t>(e.index);
    const uint8_t old = *card_shadow(function, index);
    card_write(function, index, static_cast<uint8_t>(on ? old | e.mask : old & ~e.mask));
}

void release(uint8_t function, int k) { change(function, k, false); }
}  // namespace

int pin_set(int16_t pin, uint8_t function, int on) {
    if (pin < 1 || pin > 40 || !pin_map(function)) return 0;
    const int k = pin - 1;
    if (function != PIN_LOGIC && on) {
        change(PIN_LOGIC, k, true);
        if (function != PIN_VPP) release(PIN_VPP, k);
        if (function != PIN_F0) release(PIN_F0, k);
        if (function != PIN_F5) release(PIN_F5, k);
        if (function != PIN_VCC) release(PIN_VCC, k);
    }
    // The switches go off before the logic bit, so no supply stays switched to a pin whose logic
    // is off.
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
    if (pin_map(function)[k].index < 0) return 0;
    change(function, k, on != 0);
    return 1;
}

int pin_level(int16_t pin) {
    if (pin < 1 || pin > 40) return 0;
    const int k = pin - 1;
    const PinMap& e = pin_maps::LOGIC[k];
    return (card_read(PIN_LOGIC, static_cast<uint8_t>(e.index)) & e.mask) ? 1 : 0;
}
