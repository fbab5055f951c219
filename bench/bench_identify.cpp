// bprom identify against a synthetic ROM list of 100,000 sets that the benchmark writes
// itself (about 200 MB: a description and nineteen ROMs a set, the set that matches the last),
// as a process: its time (best of three) and its peak memory. Targets: the list read in under
// 10 s, in under 64 MiB; past either it fails.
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

#include "platform/process/digest.h"

namespace fs = std::filesystem;

namespace {
constexpr int SETS = 100000, ROMS_A_SET = 19, RUNS = 3;
constexpr double TIME_TARGET_S = 10.0;
// In KiB, the unit in which Linux reports ru_maxrss, so the two compare directly.
constexpr long MEMORY_TARGET_KIB = 64 * 1024;

struct Measured {
    bool ok = false;   // ended with the code expected
    double seconds = 0;
    long peak_kib = 0;
};

// A run of the program with its output in out_path and its messages thrown away.
Measured run(const std::vector<std::string>& argv, const fs::path& out_path, int expected) {
    // Taken before the fork, so the time includes starting the process as well as its work.
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        // PATH is the whole environment, so no variable of the caller's can change what the
        // program does.
        char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(a[0], a.data(), env);
        // Reached only when execve fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and 127 differs from the code expected, so the run counts as failed.
        _exit(127);
    }
    Measured m;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, so an earlier run's peak cannot show up in a later
    // one. On failure m goes back with ok still false.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peak_kib = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == expected;
    return m;
}

// The list: sets of ROMs with made-up digests, and last the set whose ROM is the image.
uint64_t write_list(const fs::path& path, const std::vector<uint8_t>& image) {
    std::ofstream f(path, std::ios::binary);
    f << "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n\t\t<name>bench</name>\n\t</header>\n";
    // A xorshift generator with a fixed seed: the digests look random but need no stored table.
    // The state must not be zero, since shifts and XORs would then yield zero for ever.
    uint32_t x = 2463534242u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    char line[256];
    for (int s = 0; s < SETS; ++s) {
        // Sets come in families of four through s / 4 * 4: sets 4 to 7 all name set000004 as their
        // parent, set 4 itself included.
        std::snprintf(line, sizeof line, "\t<machine name=\"set%06d\" cloneof=\"set%06d\">\n\t\t<description>Board %d "
                                         "(revision %d, made-up for the benchmark)</description>\n\t\t<year>198%d</year>\n",
                      s, s / 4 * 4, s, s % 7, s % 10);
        f << line;
        for (int r = 0; r < ROMS_A_SET; ++r) {
            // The sizes cycle through 256, 512, 1024 and 2048, so five ROMs of each set (r = 1, 5,
            // 9, 13, 17) have the image's size and differ from it by their digests.
            std::snprintf(line, sizeof line,
                          "\t\t<rom name=\"prom%02d.%dh\" size=\"%u\" crc=\"%08x\" sha1=\"%08x%08x%08x%08x%08x\"/>\n", r, r,
                          256u << (r % 4), next(), next(), next(), next(), next(), next());
            f << line;
        }
        f << "\t</machine>\n";
    }
    // Being last, this entry cannot be found before the rest of the list has been read. The size
    // written here must stay equal to the image's 512 bytes.
    f << "\t<machine name=\"wanted\">\n\t\t<description>The one</description>\n\t\t<rom name=\"p.6e\" size=\"512\" crc=\"";
    std::snprintf(line, sizeof line, "%08x", static_cast<unsigned>(digest_crc32(image)));
    f << line << "\" sha1=\"" << digest_sha1_hex(image) << "\"/>\n\t</machine>\n</datafile>\n";
    // Closing writes out what the stream still buffers; file_size would otherwise come out short.
    f.close();
    return fs::file_size(path);
}
}  // namespace

int main() {
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    std::vector<uint8_t> image(512);
    // Words of four bits. a * 37 alone would repeat every 16 addresses; a / 16 shifts each row by
    // one, so address 0 holds 0, address 16 holds 1 and address 17 holds 6.
    for (size_t a = 0; a < image.size(); ++a) image[a] = static_cast<uint8_t>((a * 37 + a / 16) & 0x0F);
    {
        std::ofstream(dir / "dump.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 512);
    }
    const uint64_t bytes = write_list(dir / "big.dat", image);
    const std::vector<std::string> argv = {BPROM_BINARY, "identify", (dir / "dump.bin").string(), "--dat",
                                           (dir / "big.dat").string()};
    Measured best;
    bool ok = true;
    for (int r = 0; r < RUNS && ok; ++r) {
        const Measured m = run(argv, dir / "out.txt", 0);
        std::ifstream out(dir / "out.txt");
        const std::string line((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        // The exit code is not enough: the output must name the set, the ROM, its size and a good
        // match, which ties the time to a search that really succeeded.
        if (!m.ok || line.find("wanted/p.6e (512, good)") == std::string::npos) {
            std::fprintf(stderr, "bprom identify failed or found no match: %s\n", line.c_str());
            ok = false;
            break;
        }
        // best.seconds starts at 0, which no run could beat, so the first run is taken as it is.
        if (r == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
        // Time keeps the lowest of the runs but memory the highest, so a single run over the limit
        // fails the target.
        best.peak_kib = std::max(best.peak_kib, m.peak_kib);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok) return 1;
    const bool fast = best.seconds < TIME_TARGET_S, small = best.peak_kib < MEMORY_TARGET_KIB;
    // The + 1 in both counts is the wanted set with its one ROM: 100001 sets and 1900001 ROMs.
    std::printf("identify against %d sets, %d ROMs, %.0f MB: %.2f s (best of %d; target under %.0f s)  %s\n", SETS + 1,
                SETS * ROMS_A_SET + 1, static_cast<double>(bytes) / 1e6, best.seconds, RUNS, TIME_TARGET_S,
                fast ? "ok" : "OVER");
    std::printf("peak memory %.1f MiB (target under %ld MiB)  %s\n", best.peak_kib / 1024.0, MEMORY_TARGET_KIB / 1024,
                small ? "ok" : "OVER");
    return fast && small ? 0 : 1;
}
