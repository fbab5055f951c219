// The terminal backend of the console, on ncursesw.
#pragma once
#include <cstdio>

#include "platform/console.h"

// On the process's own terminal (standard input and output, $TERM). Prints why and returns
// nullptr when the terminal cannot be used.
ConsoleBackend* make_terminal_console();

// On any pair of streams and a terminal type (nullptr: $TERM), for measuring what the
// backend sends. The size comes from the output's terminal, else LINES and COLUMNS.
ConsoleBackend* make_terminal_console_on(FILE* out, FILE* in, const char* term);
