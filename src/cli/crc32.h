// CRC-32 as zlib and the zip format compute it: reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF ("123456789" gives CBF43926).
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC of bytes, continued from crc (0 to start).
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);
