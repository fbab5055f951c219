// The command line's text: every message is a std::string made by one formatter that the
// compiler checks against its arguments and that is as long as its text, however long the
// file names in it; and one writer of a message line.
#pragma once
#include <cstdio>
#include <string>

// The text printf would write.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "bprom: ", the text, a line end, on stream.
void cli_message(std::FILE* stream, const std::string& text);
