// The terminal backend of the console, on ncursesw.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/console/key_decoder.h"

// On the process's own terminal (standard input and output) of type term (TERM; "": not
// set), with a lone Esc recognised after esc_delay_ms. Prints why and returns nullptr when
// the terminal cannot be used.
ConsoleBackend* make_terminal_console(const std::string& term, int esc_delay_ms);

// On any pair of streams and a terminal type (nullptr: $TERM), for measuring what the
// backend sends. The size comes from the output's terminal, else LINES and COLUMNS.
ConsoleBackend* make_terminal_console_on(FILE* out, FILE* in, const char* term,
                                         int esc_delay_ms = ESC_DELAY_DEFAULT_MS);

// The clock, in milliseconds, by which the backend dates the bytes it takes in and judges
// the ESC delay. Tests put a stand-in here; nullptr puts the monotonic clock back.
void terminal_console_set_clock(uint64_t (*clock_ms)());
