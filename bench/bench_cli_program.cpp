// The command line's device runs on the simulated PROM in real time, each against its least
// time (the sum of its waits, each pass with its own power-up and power-down), with the share
// of a core they take; the runs end in one table, side by side:
//
//   full     bprom program of an image that blows every fuse: the read, the pulse trains with
//            their rests, a read-back after each word, the verify at the low and the high
//            supply (about 106 s)
//   none     bprom program of an image the chip holds already: the read and the two margin
//            passes (about 47 s)
//   read     bprom read -: two passes in one power-up (about 31 s), the words to standard
//            output (a file would be forced to the disk, whose time is the disk's, not the run's)
//   verify   bprom verify --margins: at the nominal, the low and the high supply (about 47 s)
//
//   bench_cli_program [--case full|none|read|verify]   (default: all four)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "bench_runs.h"
#include "cli/cli.h"
#include "device/device_library.h"
#include "device/run_engine.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "sim/sim_pc.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr unsigned WORDS = 512;   // the MH74S571's, the type the settings file selects by default

struct Case {
    const char* name;
    const char* command;   // the image is the file of program and verify
    uint8_t image;         // every word
    uint8_t chip;          // every word of the chip before the run
    uint64_t (*least_us)();
};
const Case CASES[] = {
    {"full", "program", 0x0F, 0x00,
     [] { return program_least_us(selected_type(), 4 * WORDS, WORDS, FinalVerify::margins); }},
    {"none", "program", 0x0F, 0x0F, [] { return program_least_us(selected_type(), 0, 0, FinalVerify::margins); }},
    // Two passes in one power-up.
    {"read", "read", 0x00, 0x00, []() -> uint64_t { return pass_us(WORDS) + WORDS * READ_US; }},
    {"verify", "verify", 0x0F, 0x0F, []() -> uint64_t { return 3 * pass_us(WORDS); }},
};

bool write_words(const std::string& path, uint8_t word) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (unsigned i = 0; i < WORDS; ++i) std::fputc(word, f);
    return std::fclose(f) == 0;
}

std::vector<std::string> arguments(const Case& c, const std::string& dir) {
    const std::string cmd = c.command;
    if (cmd == "read") return {"read", "-"};
    if (cmd == "verify") return {"verify", "--margins", dir + "/image.bin"};
    return {cmd, dir + "/image.bin"};
}

bool run_case(const Case& c, const std::string& dir, std::vector<RunFigures>& results) {
    const std::string chip = dir + "/socket.chip";
    if (!write_words(chip, c.chip) || !write_words(dir + "/image.bin", c.image)) return false;
    std::string error;
    std::unique_ptr<SimPc> sim = SimPc::create(SimOptions{0x2E0, chip, false}, error);
    if (!sim) {
        std::fprintf(stderr, "simulated PC: %s\n", error.c_str());
        return false;
    }
    port_bus_install(sim.get());
    CliStreams io;
    io.in = nullptr;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    const int code = cli_run(arguments(c, dir), io);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = process_cpu_seconds() - cpu0;
    port_bus_install(nullptr);
    std::fclose(io.out);
    std::fclose(io.err);

    const double least = static_cast<double>(c.least_us()) / 1e6;
    const double ratio = took / least, share = cpu / took;
    const bool ok = code == 0 && run_within_limits(ratio, share) && sim->faults().empty();
    std::printf("%-7s least %7.3f s  took %7.3f s  ratio %.4f  processor %5.2f %%  exit %d  %s\n", c.name, least, took,
                ratio, share * 100, code, ok ? "ok" : "OVER");
    std::fflush(stdout);
    results.push_back({c.name, ratio, share, ok});
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    if (!bench_case_option(argc, argv, "full|none|read|verify", only)) return 2;
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    if (chdir(dir.c_str()) != 0) return 1;   // no settings file here: the base is 2E0
    clock_init(ClockMode::real);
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
    for (const char* name : {"/socket.chip", "/image.bin"}) std::remove((dir + name).c_str());
    if (chdir("/") != 0) return 1;
    rmdir(dir.c_str());
    if (!any) {
        std::fprintf(stderr, "no such case: %s\n", only);
        return 2;
    }
    return all_ok ? 0 : 1;
}
