// The terminal backend of the console, on ncursesw.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/console.h"

// On the process's own terminal (standard input and output, $TERM). Prints why and returns
// nullptr when the terminal cannot be used.
ConsoleBackend* make_terminal_console();

// On any pair of streams and a terminal type (nullptr: $TERM), for measuring what the
// backend sends. The size comes from the output's terminal, else LINES and COLUMNS.
ConsoleBackend* make_terminal_console_on(FILE* out, FILE* in, const char* term);

// The clock, in milliseconds, by which the backend dates the bytes it takes in and judges
// the ESC delay. Tests put a stand-in here; nullptr puts the monotonic clock back.
void terminal_console_set_clock(uint64_t (*clock_ms)());
