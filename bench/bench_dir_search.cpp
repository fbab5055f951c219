// Time of a full directory search (first and next to the end) over a folder of 5,000
// files with long names, as the load screen's browser does it, and of opening a file there
// through its 8.3 alias.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Firmware image number %05d.hex", i);
        std::ofstream(dir / name) << i;
    }
    dos_mount('B', dir.string());
    dos_mount('Z', "/");
    dos_init();

    using clock = std::chrono::steady_clock;
    const int rounds = 5;
    double best = 1e9;
    int found = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = clock::now();
        found = 0;
        DosFindData d;
        for (bool ok = dos_findfirst("B:\\*.*", DOS_ATTR_ALL, &d); ok; ok = dos_findnext(&d)) ++found;
        best = std::min(best, std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    }
    auto t0 = clock::now();
    DosFile* f = dos_open("B:\\FIRMWA~9.HEX", "rb");
    const double open_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    if (f) dos_close(f);

    std::printf("directory search of %d files: %d entries in %.2f ms (best of %d)\n", count, found, best, rounds);
    std::printf("open through an 8.3 alias in that folder: %.2f ms (%s)\n", open_ms, f ? "found" : "not found");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return found == count ? 0 : 1;
}
