// Times of the load screen's file list over a folder of 5,000 files (one visit: rescan,
// sort and first draw) and of loading a 4 MiB Intel HEX file into a 4 MiB buffer, memory-
// and file-backed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "buffer/load_screen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "support/console_headless.h"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {
double ms_since(steady::time_point t0) { return std::chrono::duration<double, std::milli>(steady::now() - t0).count(); }

// Writes bytes of made-up data from address 0 up, in records of 16. A data record carries just the
// low 16 bits of its address, so an extended linear address record goes ahead of every 64 KiB
// block, the first included. Records are always full: bytes has to be a multiple of 16, or the
// file runs past it (20 would give 32).
void write_intel_hex(const fs::path& p, uint32_t bytes) {
    std::ofstream out(p, std::ios::binary);
    char line[64];
    for (uint32_t a = 0; a < bytes; a += 16) {
        if ((a & 0xFFFF) == 0) {
            const uint8_t hi = static_cast<uint8_t>(a >> 24), lo = static_cast<uint8_t>(a >> 16);
            // The checksum is the two's complement of the record's byte sum: 02 + 04 make the 6,
            // the other fixed bytes are zero. At a = 0x120000 the sum is 0x18 and the checksum E8.
            std::snprintf(line, sizeof line, ":02000004%02X%02X%02X\n", hi, lo, static_cast<uint8_t>(-(6 + hi + lo)));
            out << line;
        }
        // Starts with the length and the two address bytes; the record type is 00 and adds
        // nothing.
        uint8_t sum = static_cast<uint8_t>(16 + ((a >> 8) & 0xFF) + (a & 0xFF));
        int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(a & 0xFFFF));
        for (int i = 0; i < 16; ++i) {
            // The top byte of a product that wraps at 32 bits: scattered values, yet the same file
            // on each run. Address 0 gives 00, address 1 gives 9E.
            const uint8_t b = static_cast<uint8_t>(((a + i) * 2654435761u) >> 24);
            sum = static_cast<uint8_t>(sum + b);
            n += std::snprintf(line + n, sizeof line - n, "%02X", b);
        }
        std::snprintf(line + n, sizeof line - n, "%02X\n", static_cast<uint8_t>(-sum));
        out << line;
    }
    out << ":00000001FF\n";
}
}  // namespace

int main() {
    char templ[] = "/tmp/bprom-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    fs::create_directories(dir / "list");
    fs::create_directories(dir / "C");
    for (int i = 0; i < 5000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Firmware image number %05d.hex", i);
        std::ofstream(dir / "list" / name) << i;
    }
    dos_mount('B', (dir / "list").string());
    dos_mount('C', (dir / "C").string());
    dos_mount('Z', "/");
    dos_init();

    HeadlessConsole console;
    console_install(&console);
    double best_list = 1e9;
    for (int r = 0; r < 5; ++r) {
        g_load->browse_directory = "B:";
        // Queued before the clock starts, because load_screen takes its keys from this script and
        // needs the ESC to return.
        console.keys({key::TAB, key::ESC});   // list focus, then leave
        const auto t0 = steady::now();
        load_screen();
        best_list = std::min(best_list, ms_since(t0));
    }
    std::printf("file list of 5000 files (rescan, sort, draw): %.2f ms (best of 5)\n", best_list);

    constexpr uint32_t SIZE = 4u << 20;
    write_intel_hex(dir / "big.hex", SIZE);
    // Z: is mounted on the host's root, so an absolute host path works behind it unchanged.
    const std::string big = "Z:" + (dir / "big.hex").string();
    // The limit has to be in place before buffer_resize, which sets up the storage that the load
    // then fills.
    far_set_limit(-1);
    buffer_resize(SIZE);
    auto t0 = steady::now();
    int32_t end = load_intel_hex(big.c_str(), 0);
    std::printf("4 MiB Intel HEX, memory-backed: %.2f ms (end %08X, checksum %04X)\n", ms_since(t0),
                static_cast<unsigned>(end), g_buffer.checksum);
    // The load reports the last address it filled, so a complete one ends at 4194303 (003FFFFF),
    // one below the size.
    const bool ok_memory = end == static_cast<int32_t>(SIZE - 1);
    far_set_limit(0);   // the same buffer, file-backed
    buffer_resize(SIZE);
    t0 = steady::now();
    end = load_intel_hex(big.c_str(), 0);
    std::printf("4 MiB Intel HEX, file-backed:   %.2f ms (end %08X, checksum %04X)\n", ms_since(t0),
                static_cast<unsigned>(end), g_buffer.checksum);
    const bool ok_file = end == static_cast<int32_t>(SIZE - 1);

    console_install(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The times are for reading only; the exit code depends on both loads reaching the last
    // address.
    return ok_memory && ok_file ? 0 : 1;
}
