// Far memory: one block of any size, capped by BPROM_FAR_LIMIT (bytes; 0 fails every
// allocation). New bytes are 0x00.
#pragma once
#include <cstdint>

void far_init();                                     // reads BPROM_FAR_LIMIT
void far_set_limit(int64_t limit);                   // -1: unlimited
uint8_t* far_alloc(uint32_t size);                   // nullptr on failure
uint8_t* far_realloc(uint8_t* block, uint32_t size);  // nullptr on failure; the old block is then freed
void far_free(uint8_t* block);
