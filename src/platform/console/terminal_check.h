// Whether the process's own terminal can carry the screens, looked at before anything is
// drawn: standard input and output are a terminal, and its type (TERM) is known here and can
// place the cursor and clear the screen.
#pragma once
#include <string>

// term is TERM ("" when not set). False with the reason in why, a short phrase such as
// "standard input is not a terminal".
bool terminal_check(const std::string& term, std::string& why);

// The string capability name of the terminal description in force, or nullptr when it has
// none (terminfo answers a missing or cancelled one, or a name that is no string capability,
// each its own way).
const char* terminfo_string(const char* name);
