// The command interpreter: COMSPEC, else SHELL, else /bin/sh. Interactive with an empty
// command line, else run with -c and the line. Waited for; the terminal is released before
// and taken back after, with a full repaint. A failure to start returns quietly (-1).
#pragma once
#include <string>

int run_interpreter(const std::string& command_line);
