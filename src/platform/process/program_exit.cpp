/*
 * Keeps one process-wide handler, a list of steps and a list of notes, which program_exit uses in
 * that order before it calls std::exit.
 */
#include "platform/process/program_exit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
ExitHandler handler = nullptr;
std::vector<std::string> notes;
std::vector<ShutdownStep> steps;
}  // namespace

void program_exit_set_handler(ExitHandler h) { handler = h; }

void program_exit_add_shutdown(ShutdownStep step) {
    // A null step is ignored, and a repeated one keeps its first place: adding A, B, A leaves A,
    // B, which program_exit runs as B, then A.
    if (step && std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

void program_exit_remove_shutdown(ShutdownStep step) { std::erase(steps, step); }

void program_exit(int code) {
    if (handler) handler(code);   // a test handler throws and does not come back
    // A copy: a step may remove itself.
    const std::vector<ShutdownStep> run(steps.rbegin(), steps.rend());
    for (ShutdownStep step : run) step();
    for (const std::string& line : notes) std::fprintf(stderr, "bprom: %s\n", line.c_str());
    std::exit(code);
}

void program_exit_note(const std::string& line) { notes.push_back(line); }
const std::vector<std::string>& program_exit_notes() { return notes; }
void program_exit_forget_notes() { notes.clear(); }
