/*
 * Ends the process in a fixed order: the handler if one is set, the console backend's shutdown,
 * the notes as they were added, then std::exit.
 */
#include "platform/program_exit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace {
ExitHandler handler = nullptr;
std::vector<std::string> notes;
}

void program_exit_set_handler(ExitHandler h) { handler = h; }

void program_exit(int code) {
    if (handler) handler(code);   // a test handler throws and does not come back
    // With no backend there is no screen to give back, and the notes are still written.
    if (ConsoleBackend* b = console_backend()) b->shutdown();
    for (const std::string& line : notes) std::fprintf(stderr, "bprom: %s\n", line.c_str());
    std::exit(code);
}

void program_exit_note(const std::string& line) { notes.push_back(line); }
const std::vector<std::string>& program_exit_notes() { return notes; }
void program_exit_forget_notes() { notes.clear(); }
