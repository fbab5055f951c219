// Far memory: one block of any size, capped by the configured limit (BPROM_FAR_LIMIT, in
// bytes; 0 fails every allocation). New bytes are 0x00.
#pragma once
#include <cstdint>

void far_set_limit(int64_t limit);                   // -1: unlimited (the default)
int64_t far_get_limit();
uint8_t* far_alloc(uint32_t size);                   // nullptr on failure
uint8_t* far_realloc(uint8_t* block, uint32_t size);  // nullptr on failure; the old block is then freed
void far_free(uint8_t* block);
