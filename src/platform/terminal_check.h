// Whether the process's own terminal can carry the screens, looked at before anything is
// drawn: standard input and output are a terminal, and its type (TERM) is known here and can
// place the cursor and clear the screen.
#pragma once
#include <string>

// term is TERM ("" when not set). False with the reason in why, a short phrase such as
// "standard input is not a terminal".
bool terminal_check(const std::string& term, std::string& why);
