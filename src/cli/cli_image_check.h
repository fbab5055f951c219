// An image that is plainly not one of this chip: bytes whose bits 4-7 differ from byte to
// byte are text taken as binary, or an 8-bit ROM's image. A 4-bit image has the same bits 4-7
// in every byte: all 0, or all F as 8-bit programmers read a 4-bit part whose unused lines
// float high.
#pragma once
#include <string>

#include "cli/cli_files.h"

// What was seen when bits 4-7 vary among the bytes the file gives inside the chip (the words it
// leaves blank and the bytes outside do not count): "bits 4-7 vary: 3A at 000, 31 at 001, ...",
// the first four such bytes and, if they agree, the first that does not. "" for a 4-bit image.
std::string high_bits_vary(const ChipImage& image);
