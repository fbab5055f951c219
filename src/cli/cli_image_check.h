// An image that is plainly not one of this chip: bytes whose bits 4-7 differ from byte to
// byte are text taken as binary, or an 8-bit ROM's image. A 4-bit image has the same bits 4-7
// in every byte: all 0, or all F as 8-bit programmers read a 4-bit part whose unused lines
// float high. And a file that does not fit the chip: data outside it, or a binary file of
// another length.
#pragma once
#include <string>

#include "cli/cli_files.h"

// What was seen when bits 4-7 vary among the bytes the file gives inside the chip (the words it
// leaves blank and the bytes outside do not count): "bits 4-7 vary: 3A at 000, 31 at 001, ...",
// the first four such bytes and, if they agree, the first that does not. "" for a 4-bit image.
std::string high_bits_vary(const ChipImage& image);

// A file that does not fit the selected type: data outside the chip after --offset (where it
// lies, and the --offset that puts it all on the chip when one does), or a binary file whose
// bytes from the offset on are not the chip's word count. program refuses it before the card
// is touched (CLI_USAGE) unless --clip or --size-ok says to program it all the same; verify and
// check say it in the same words and go on (CLI_SUCCESS). Says each line on err.
int cli_image_fits(const CliRequest& request, CliStreams& io, const ChipImage& image);

// The --offset of the file's first byte, for a file read at offset that has data: "--offset
// 100 puts it on the chip" when all of its data then fits, else the addresses it puts there
// ("--offset 10000 puts 10000-101FF on the chip"), or where that is the offset given already,
// "--offset moves the data".
std::string offset_hint(const ChipImage& image, uint32_t offset);

// The chip's words that the file gives, as ranges ("000-0FF, 180-1FF", a lone word "005-005"
// as well, for a script that reads them), the first few of them.
std::string image_coverage(const ChipImage& image);
// The dry run's line of a file that gives only some of the words: "part.hex gives 384 of 512
// words: 000-0FF, 180-1FF; the others stay blank (0)"; "" for a file that gives them all.
std::string image_coverage_line(const ChipImage& image, const std::string& name);
