// Program, read and verify, and the counter box of the main screen.
#pragma once
#include <cstdint>

void device_program();
void device_program_nibble(uint32_t address, uint8_t data);
void device_read();
void device_verify();
void counter_show(int32_t value);
