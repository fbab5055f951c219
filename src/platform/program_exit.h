// Ending the program: restores the terminal, then exits with the code. Tests install a
// handler that ends the run instead of the process.
#pragma once

#include <string>
#include <vector>

using ExitHandler = void (*)(int code);
void program_exit_set_handler(ExitHandler handler);   // nullptr: the default (std::exit)
[[noreturn]] void program_exit(int code);

// A line for standard error that the screen would hide: program_exit writes each, as
// "bprom: LINE", after the terminal is given back.
void program_exit_note(const std::string& line);
const std::vector<std::string>& program_exit_notes();
void program_exit_forget_notes();

// Thrown by the test exit handler (see tests/support).
struct ProgramExit {
    int code;
};
