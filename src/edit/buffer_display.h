// The hexadecimal dump of the data buffer: one 16-byte line, or a range of lines that the
// operator can stop with Esc.
#pragma once
#include <cstdint>

// Prints the 16 bytes at offset..offset+15 at the cursor: offset, two groups of eight in
// hexadecimal, the bytes as characters, CR LF. Bytes that the buffer does not hold (past its
// end, or past the end of a short backing file) show as blanks in both columns.
void dump_line(uint32_t offset);

// Prints lines from start while start <= end and the line begins inside the buffer; start is
// left on the first line not printed. Esc between lines stops it.
void dump_range(uint32_t& start, uint32_t end);
