// bprom check of a 4 MiB Intel HEX file side by side with srec_cat converting the same file to
// binary, both as processes, best of several runs each, taken in turn; reported as a ratio.
// Target: check at least 5 times faster. Then the peak memory of check on an input of 1 GiB,
// the most it takes (read as binary, and as the lines of a record format): target under 64 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "buffer/file_writers.h"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {
constexpr double TARGET = 5.0;
constexpr int RUNS = 7;

// A program started with its output and messages thrown away; -1 when it could not be.
pid_t start_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
}

// Wall time of a program run; negative when it failed.
double run_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto t0 = steady::now();
    const pid_t pid = start_quietly(argv, env);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The peak resident memory of a program run, in KiB; negative when it did not end with the
// code expected.
long peak_kib(const std::vector<std::string>& argv, const std::vector<std::string>& env, int expected) {
    const pid_t pid = start_quietly(argv, env);
    if (pid < 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == expected ? usage.ru_maxrss : -1;
}

constexpr long MEMORY_TARGET_KIB = 64 * 1024;

// check of a 1 GiB file (sparse: zeros) as binary and as Intel HEX (one endless line, which
// holds no record); false when either run failed or went over the target.
bool memory_of_the_largest_input(const fs::path& dir, const std::vector<std::string>& env) {
    const fs::path big = dir / "limit.bin";
    {
        std::ofstream(big, std::ios::binary).put('\0');
    }
    fs::resize_file(big, uint64_t{1} << 30);
    const long binary = peak_kib({BPROM_BINARY, "check", big.string()}, env, 0);
    const long lines = peak_kib({BPROM_BINARY, "check", "-f", "ihex", big.string()}, env, 2);
    fs::remove(big);
    if (binary < 0 || lines < 0) {
        std::fprintf(stderr, "bprom check of 1 GiB failed\n");
        return false;
    }
    const bool ok = binary < MEMORY_TARGET_KIB && lines < MEMORY_TARGET_KIB;
    std::printf("1 GiB input: peak memory %.1f MiB as binary, %.1f MiB as Intel HEX lines (target under %ld MiB)  %s\n",
                binary / 1024.0, lines / 1024.0, MEMORY_TARGET_KIB / 1024, ok ? "ok" : "OVER");
    return ok;
}
}  // namespace

int main() {
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    const fs::path hex = dir / "big.hex", out = dir / "big.bin";

    // Our own writer makes the file: 16-byte records from 0 up, a base record every 64 KiB.
    std::vector<uint8_t> data(1536 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    const std::string text = file_text(FileFormat::intel, data.data(), data.size(), 0);
    std::ofstream(hex, std::ios::binary) << text;

    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + dir.string()};
    const std::vector<std::string> check = {BPROM_BINARY, "check", hex.string()};
    const std::vector<std::string> srec = {"srec_cat", hex.string(), "-intel", "-o", out.string(), "-binary"};
    double best_check = 1e99, best_srec = 1e99;
    bool ok = true;
    for (int r = 0; r < RUNS && ok; ++r) {
        const double c = run_ms(check, env), s = run_ms(srec, env);
        if (c < 0 || s < 0) {
            std::fprintf(stderr, "%s failed (is srecord installed? make bench installs it as root)\n",
                         c < 0 ? "bprom check" : "srec_cat");
            ok = false;
            break;
        }
        best_check = std::min(best_check, c);
        best_srec = std::min(best_srec, s);
    }
    const bool memory_ok = memory_of_the_largest_input(dir, env);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok) return 1;
    const double ratio = best_srec / best_check;
    std::printf("%.2f MiB Intel HEX (%zu data bytes): bprom check %.1f ms, srec_cat to binary %.1f ms (best of %d)\n",
                static_cast<double>(text.size()) / (1 << 20), data.size(), best_check, best_srec, RUNS);
    std::printf("ratio %.1f x faster (target %.0f x)  %s\n", ratio, TARGET, ratio >= TARGET ? "ok" : "UNDER");
    return ratio >= TARGET && memory_ok ? 0 : 1;
}
