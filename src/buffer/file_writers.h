// The file writers: a run of bytes as the text of a file in one of the readers' formats, so that
// what is written reads back through the file readers as the same bytes at the same addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer/file_readers.h"

// count bytes that belong at address, address + 1, ...:
// - binary: the bytes themselves (a binary file has no addresses);
// - Intel HEX: type-00 records of 16 bytes (shorter where a 64 KiB segment ends), a type-04
//   base record first wherever the upper 16 bits of the address change from 0, and the end
//   record;
// - Motorola S: an S0 header, data records of 16 bytes (S1 while every address fits 16 bits,
//   else S2 for 24 bits or S3), the count of data records (S5, or S6 above 65535) and the
//   end record that matches the data records (S9, S8 or S7).
// Lines end in LF. The addresses must fit 32 bits: address + count <= 2^32.
std::string file_text(FileFormat format, const uint8_t* bytes, size_t count, uint32_t address);
