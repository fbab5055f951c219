// Card detection at the I/O base address and the start-up check with its error screen.
#pragma once
#include <cstdint>

bool card_probe(int count, uint8_t expected);   // true when the answer differs
bool card_detect();                             // true: pass
// The first call of a run takes the card's lock (card_lock.h), ending the program with 1 and a
// line naming the holder when another program has it, then detects the card; later calls do
// nothing.
void card_startup_check();
