// Shared set-up of the fuzz targets: a private folder as drive C: and current directory,
// virtual time, a 512-byte buffer memory-backed or file-backed.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/state_reset.h"
#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "device/device_library.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/pc/clock.h"
#include "support/platform_reset.h"

namespace fuzz {

// The platform as a fresh start finds it, with drive C: in the private folder.
inline void reset_platform(const std::string& dir) {
    platform_reset();
    dos_mount('C', dir + "/C");
    dos_mount('Z', "/");
    dos_init();
    clock_set_idle_hook(con_idle, con_present);
}

inline std::string& folder() {
    static std::string dir = [] {
        char templ[] = "/tmp/bprom-fuzz-XXXXXX";
        std::string d = mkdtemp(templ);
        if (chdir(d.c_str()) != 0) std::abort();
        clock_init(ClockMode::fast);
        reset_platform(d);
        return d;
    }();
    return dir;
}

// Writes the input to a file and returns its DOS path.
inline std::string input_file(const uint8_t* data, size_t size) {
    std::string host = folder() + "/input.dat";
    FILE* f = std::fopen(host.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string dos = "Z:";
    for (char c : host) dos.push_back(c == '/' ? '\\' : c);
    return dos;
}

// A fresh 512-byte buffer; file-backed when asked.
inline void fresh_buffer(bool file_backed) {
    folder();
    reset_all_state();
    reset_platform(folder());
    far_set_limit(file_backed ? 0 : -1);
    buffer_resize(selected_type().word_count);
    if (file_backed) std::remove((folder() + "/C/BUFF.TMP").c_str());
}

// What a record reader returns after its load. The end may name a record's address above
// the buffer (nothing of it was stored), anywhere in 32 bits, so past 2 GiB it reads
// negative; what matters is that nothing outside the buffer was touched, which the sanitizers
// see. A failed load has its own value: 0 after a bad record, -1 for every other failure.
inline void check_records_end(int32_t end) {
    switch (g_load_result.error) {
    case LoadError::none: break;
    case LoadError::bad_record: if (end != 0) __builtin_trap(); break;
    default: if (end != -1) __builtin_trap(); break;
    }
}

}  // namespace fuzz
