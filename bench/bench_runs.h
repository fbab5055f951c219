// Whole device runs in real time against their least time (the sum of their waits): what each
// must meet on a quiet machine, and the table they end in, side by side.
#pragma once
#include <time.h>

#include <cstdio>
#include <vector>

// The run's time to its least time, and the share of one core it takes (user and system time
// over the time of the run).
constexpr double RUN_MAX_RATIO = 1.003;
constexpr double RUN_MAX_SHARE = 0.03;

struct RunFigures {
    const char* name;
    double ratio, share;
    bool ok;   // within both limits, and the run did what it should
};

// The processor time of the whole process so far, every thread's, in seconds.
inline double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline bool run_within_limits(double ratio, double share) {
    return ratio >= 1.0 && ratio <= RUN_MAX_RATIO && share <= RUN_MAX_SHARE;
}

inline void print_run_table(const std::vector<RunFigures>& runs) {
    if (runs.empty()) return;
    std::printf("\n%-22s", "");
    for (const RunFigures& r : runs) std::printf("%12s", r.name);
    std::printf("\n%-22s", "ratio to least time");
    for (const RunFigures& r : runs) std::printf("%12.4f", r.ratio);
    std::printf("\n%-22s", "processor share (%)");
    for (const RunFigures& r : runs) std::printf("%12.2f", r.share * 100);
    std::printf("\n%-22s", "within the limits");
    for (const RunFigures& r : runs) std::printf("%12s", r.ok ? "yes" : "NO");
    std::printf("\n(limits: ratio %.3f, processor share %.0f %%, on a quiet machine)\n", RUN_MAX_RATIO,
                RUN_MAX_SHARE * 100);
    std::fflush(stdout);
}
