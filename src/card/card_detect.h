// Card detection at the I/O base address, the start-up check and the I/O base screen.
#pragma once
#include <cstdint>

bool card_probe(int count, uint8_t expected);   // true when the answer differs
bool card_detect();                             // true: pass
void card_startup_check();
void io_base_screen();
