// Ending the program: runs the registered shutdown steps (the terminal given back, for one),
// writes the notes the screen would have hidden, then exits with the code. Whoever holds
// something that must be put right before the process goes registers a step for it here, so
// this room needs to know none of them. Tests install a handler that ends the run instead of
// the process.
#pragma once

#include <string>
#include <vector>

using ExitHandler = void (*)(int code);
void program_exit_set_handler(ExitHandler handler);   // nullptr: the default (std::exit)
[[noreturn]] void program_exit(int code);

// A step run by program_exit before the process ends, the last registered first. Registering
// the same step again does nothing; a step must be safe to run twice.
using ShutdownStep = void (*)();
void program_exit_add_shutdown(ShutdownStep step);
void program_exit_remove_shutdown(ShutdownStep step);

// A line for standard error that the screen would hide: program_exit writes each, as
// "bprom: LINE", after the shutdown steps.
void program_exit_note(const std::string& line);
const std::vector<std::string>& program_exit_notes();
void program_exit_forget_notes();

// Thrown by the test exit handler (see tests/support).
struct ProgramExit {
    int code;
};
