// Ending the program: restores the terminal, then exits with the code. Tests install a
// handler that ends the run instead of the process.
#pragma once

using ExitHandler = void (*)(int code);
void program_exit_set_handler(ExitHandler handler);   // nullptr: the default (std::exit)
[[noreturn]] void program_exit(int code);

// Thrown by the test exit handler (see tests/support).
struct ProgramExit {
    int code;
};
