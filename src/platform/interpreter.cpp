// Interim command interpreter: the full version (COMSPEC, SHELL, terminal hand-over)
// comes with the DOS services work.
#include "platform/interpreter.h"

#include <cstdlib>

#include "platform/console.h"

int run_interpreter(const std::string& command_line) {
    con_suspend();
    int r = std::system(command_line.empty() ? "/bin/sh" : command_line.c_str());
    con_resume();
    return r;
}
