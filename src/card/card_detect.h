// Card detection at the I/O base address and the start-up check with its error screen.
#pragma once
#include <cstdint>

bool card_probe(int count, uint8_t expected);   // true when the answer differs
bool card_detect();                             // true: pass
void card_startup_check();
