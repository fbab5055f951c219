#include "platform/program_exit.h"

#include <cstdlib>

#include "platform/console.h"

namespace {
ExitHandler handler = nullptr;
}

void program_exit_set_handler(ExitHandler h) { handler = h; }

void program_exit(int code) {
    if (handler) handler(code);   // a test handler throws and does not come back
    if (ConsoleBackend* b = console_backend()) b->shutdown();
    std::exit(code);
}
