// Runs a shell command line and keeps what it writes on standard output, for tests that start
// the built program or a tool; the caller redirects standard error as it needs.
#pragma once
#include <string>

struct CommandResult {
    int code = -1;      // the exit status, -1 when the command could not run or was killed
    std::string out;    // standard output
};

CommandResult run_command(const std::string& command_line);

// The text in single quotes for the shell.
std::string shell_quote(const std::string& text);
