/*
 * Returns the card state to its defaults and drops the lock.
 */
#include "card/card_lock.h"
#include "card/card_registers.h"

void card_reset() {
    g_card = CardState{};
    card_lock_reset();
}
