#include "card/card_registers.h"

void card_reset() { g_card = CardState{}; }
