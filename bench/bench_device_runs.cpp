// Whole program / read runs on the simulated PROM in real time, each against the least time
// its waits add up to (socket power-up and power-down included), with the share of a core
// they take (user and system time over the time of the run) and the longest gap between two
// screen presents. The three runs end in one table, side by side.
//
//   bench_device_runs [--case read|program00|program0F]   (default: all three, about 90 s)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/state_reset.h"
#include "bench_cases.h"
#include "bench_runs.h"
#include "buffer/data_buffer.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "sim/sim_pc.h"
#include "support/console_headless.h"

namespace {
using Clock = std::chrono::steady_clock;

// Keys from a script, and the host time of every present.
class TimedConsole : public HeadlessConsole {
public:
    void present() override {
        const auto now = Clock::now();
        if (last != Clock::time_point{} && now - last > max_gap) max_gap = now - last;
        last = now;
        ++presents;
    }
    Clock::time_point last{};
    Clock::duration max_gap{};
};

struct Case {
    const char* name;
    void (*op)();
    uint8_t fill;
    double least_s;
};

const Case CASES[] = {
    {"read", device_read, 0x00, 512 * 0.030 + 0.4},
    {"program00", device_program, 0x00, 512 * 0.056 + 0.4},
    {"program0F", device_program, 0x0F, 512 * (0.056 + 4 * 0.00704) + 0.4},
};

bool run_case(const Case& c, const std::string& dir, std::vector<RunFigures>& results) {
    const std::string chip = dir + "/socket.chip";
    std::remove(chip.c_str());   // a blank chip for every run
    std::string error;
    std::unique_ptr<SimPc> sim = SimPc::create(SimOptions{0x2E0, chip, false}, error);
    if (!sim) {
        std::fprintf(stderr, "simulated PC: %s\n", error.c_str());
        return false;
    }
    reset_all_state();
    console_reset();
    TimedConsole console;
    console_install(&console);
    port_bus_install(sim.get());
    buffer_resize(selected_type().word_count);
    for (uint32_t a = 0; a < g_buffer.size; ++a) buffer_put(a, c.fill);

    console.keys({'y'});
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    try {
        c.op();
    } catch (const ScriptEnded&) {
        // back at the prompt after one run
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = process_cpu_seconds() - cpu0;
    port_bus_install(nullptr);
    console_install(nullptr);

    const double ratio = took / c.least_s, share = cpu / took;
    const double gap_ms = std::chrono::duration<double, std::milli>(console.max_gap).count();
    const bool ok = run_within_limits(ratio, share) && sim->faults().empty();
    std::printf("%-10s least %7.3f s  took %7.3f s  ratio %.4f  processor %5.2f %%  presents %d, "
                "longest gap %.1f ms  %s\n",
                c.name, c.least_s, took, ratio, share * 100, console.presents, gap_ms, ok ? "ok" : "OVER");
    std::fflush(stdout);
    results.push_back({c.name, ratio, share, ok});
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    if (!bench_case_option(argc, argv, "read|program00|program0F", only)) return 2;
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    mkdir((dir + "/C").c_str(), 0700);
    clock_init(ClockMode::real);
    clock_set_idle_hook(con_idle, con_present);
    far_set_limit(-1);
    dos_mount('C', dir + "/C");
    dos_mount('Z', "/");
    dos_init();

    bool all_ok = true, any = false;
    std::vector<RunFigures> results;
    for (const Case& c : CASES) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        any = true;
        all_ok = run_case(c, dir, results) && all_ok;
    }
    print_run_table(results);
    reset_all_state();
    std::remove((dir + "/socket.chip").c_str());
    rmdir((dir + "/C").c_str());
    rmdir(dir.c_str());
    if (!any) {
        std::fprintf(stderr, "no such case: %s\n", only);
        return 2;
    }
    return all_ok ? 0 : 1;
}
