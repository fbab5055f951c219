// Arbitrary file contents through load_intel_hex, memory-backed and file-backed.
#include "buffer/file_readers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool file_backed = size > 0 && (data[0] & 1) && (data[size - 1] == '\n' || size % 7 == 0);
    fuzz::fresh_buffer(file_backed);
    const std::string path = fuzz::input_file(data, size);
    const int32_t end = load_intel_hex(path.c_str(), size > 3 ? data[1] | (data[2] << 8) : 0);
    fuzz::check_records_end(end);
    if (g_buffer.file) __builtin_trap();   // the backing file is closed again
    return 0;
}
