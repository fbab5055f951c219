// bprom program of a whole image on the simulated PROM in real time, against its least time:
// the sum of its waits, as the dry run estimates it (read, pulse trains with their rests,
// read-backs, power up and down, and the verify at the low and the high supply, each pass with
// its own power-up and power-down). Target ratio 1.01 or better.
//
//   bench_cli_program [--case full|none]   (full: every fuse, about 106 s; none: a chip that
//                                            holds the image already, a read and the two
//                                            margin passes, about 47 s)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "cli/cli.h"
#include "device/device_library.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "sim/sim_pc.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr double TARGET = 1.01;

struct Case {
    const char* name;
    uint8_t image;   // every word
    uint8_t chip;    // every word of the chip before the run
    unsigned fuses, words;
};
const Case CASES[] = {
    {"full", 0x0F, 0x00, 2048, 512},
    {"none", 0x0F, 0x0F, 0, 0},
};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool run_case(const Case& c, const std::string& dir) {
    const std::string chip = dir + "/socket.chip", image = dir + "/image.bin";
    {
        std::FILE* f = std::fopen(chip.c_str(), "wb");
        std::FILE* g = std::fopen(image.c_str(), "wb");
        if (!f || !g) return false;
        for (int i = 0; i < 512; ++i) {
            std::fputc(c.chip, f);
            std::fputc(c.image, g);
        }
        std::fclose(f);
        std::fclose(g);
    }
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
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const int code = cli_run({"program", image}, io);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    port_bus_install(nullptr);
    std::fclose(io.out);
    std::fclose(io.err);

    const double least = static_cast<double>(program_least_us(selected_type(), c.fuses, c.words, FinalVerify::margins)) / 1e6;
    const double ratio = took / least;
    const bool ok = code == 0 && ratio >= 1.0 && ratio <= TARGET && sim->faults().empty();
    std::printf("%-5s %4u fuses in %3u words: least %7.3f s  took %7.3f s  ratio %.4f (target %.2f)  cpu %4.1f %%  "
                "exit %d  %s\n",
                c.name, c.fuses, c.words, least, took, ratio, TARGET, 100 * cpu / took, code, ok ? "ok" : "OVER");
    std::fflush(stdout);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    if (!bench_case_option(argc, argv, "full|none", only)) return 2;
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    if (chdir(dir.c_str()) != 0) return 1;   // no settings file here: the base is 2E0
    clock_init(ClockMode::real);
    dos_mount('Z', "/");
    dos_init();
    bool all_ok = true, any = false;
    for (const Case& c : CASES) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        any = true;
        all_ok = run_case(c, dir) && all_ok;
    }
    std::remove((dir + "/socket.chip").c_str());
    std::remove((dir + "/image.bin").c_str());
    if (chdir("/") != 0) return 1;
    rmdir(dir.c_str());
    if (!any) {
        std::fprintf(stderr, "no such case: %s\n", only);
        return 2;
    }
    return all_ok ? 0 : 1;
}
