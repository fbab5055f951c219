// The platform's state back to what a program finds at its start, before any configuration
// is put in force: no file open, no directory search, an empty drive table, a blank console,
// no signal pending, no line noted for the exit, far memory uncapped, the default
// interpreter, the clock's settings at their defaults, no real-time scheduling granted. The
// backends that are installed (console, port bus, port-log sinks) stay, and so does the
// clock's time: a simulated PC may hold timestamps of it. For tests, the soak and the
// fuzzers, which run the program many times in one process.
#pragma once

void platform_reset();
