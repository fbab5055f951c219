// Interim: replaced by the ncurses terminal backend.
#include <cstdio>

#include "platform/console.h"

ConsoleBackend* make_terminal_console() {
    std::fputs("bprom: the terminal console is not built yet\n", stderr);
    return nullptr;
}
