// Microsecond waits on PC timer channel 2.
#pragma once
#include <cstdint>

#include "platform/pc/clock.h"   // delay_ms

void delay_us(uint16_t n);
