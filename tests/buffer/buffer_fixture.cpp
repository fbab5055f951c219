/*
 * Reads the buffer's content back from its memory block or, when it has none, from the backing
 * file, which can be shorter than g_buffer.size, and writes input files.
 */
#include "buffer_fixture.h"

#include <fstream>

#include "buffer/data_buffer.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"

std::vector<uint8_t> BufferTest::buffer_bytes() {
    if (g_buffer.memory) return std::vector<uint8_t>(g_buffer.memory, g_buffer.memory + g_buffer.size);
    return read_host_file(backing_host());
}

std::string BufferTest::make_file(const std::string& name, const std::string& content) {
    std::ofstream out(work / name, std::ios::binary);
    out << content;
    return dos_path_of(work / name);
}
