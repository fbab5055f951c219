// The standard streams as the command line needs to know them.
#pragma once
#include <cstdio>

// True when the stream is a terminal (a progress line is drawn only there).
bool stream_is_terminal(std::FILE* stream);
