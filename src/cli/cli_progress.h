// The progress line of a command on standard error, when that is a terminal and -q is not
// given: the operation, a bar, the percentage, the word and the time left, redrawn in place at
// most ten times a second of the clock (in virtual time, every 32nd word, so that a run that
// is over in a moment does not flood the terminal) and erased at the end. It fits the
// terminal's width, so that it never wraps onto a new line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class Progress {
public:
    // columns: the terminal's width; 0: asked of the terminal at each line (80 when it does
    // not say).
    Progress(std::FILE* err, bool shown, int columns = 0) : err_(err), on_(shown), columns_(columns) {}
    // A new phase ("reading", "programming", "verify 4.5 V", ...) begins.
    void phase(const std::string& what);
    // done_us of the total_us that the run's waits take (the plan, which retries lengthen),
    // at word.
    void update(uint64_t done_us, uint64_t total_us, uint32_t word);
    // The line gone, so that other text can be written; the next due update draws it again.
    void erase();

    // Whether to draw now: at most every 100 ms of the clock in real time, every 32nd step in
    // virtual time.
    static bool due(bool virtual_time, uint64_t now_us, uint64_t last_us, unsigned steps_since);
    // The line for a terminal of columns: as much of it as fits without wrapping (the bar
    // shorter, then gone, then the word), "" when even the phase, the percentage and the time
    // left do not fit.
    static std::string line(const char* what, uint64_t done_us, uint64_t total_us, uint32_t word, int columns);

private:
    void draw();

    std::FILE* err_;
    bool on_;
    int columns_;
    std::string what_;
    uint64_t total_us_ = 0, done_us_ = 0;
    uint32_t word_ = 0;
    bool drawn_ = false;       // the line stands on the terminal
    uint64_t last_us_ = 0;
    unsigned steps_ = 0;
};
