#include "buffer_fixture.h"

#include <fstream>

#include "buffer/data_buffer.h"
#include "platform/dos.h"
#include "platform/farmem.h"

void BufferTest::use_buffer(uint32_t size, bool memory_backed, bool with_file) {
    far_free(g_buffer.memory);
    g_buffer.memory = nullptr;
    g_buffer.size = size;
    g_buffer.start_address = 0;
    g_buffer.end_address = size - 1;
    std::filesystem::remove(backing_host());
    if (memory_backed) {
        g_buffer.memory = far_alloc(size);
        for (uint32_t i = 0; i < size; ++i) g_buffer.memory[i] = FILL;
    } else if (with_file) {
        write_host_file(backing_host(), std::vector<uint8_t>(size, FILL));
    }
}

std::vector<uint8_t> BufferTest::buffer_bytes() {
    if (g_buffer.memory) return std::vector<uint8_t>(g_buffer.memory, g_buffer.memory + g_buffer.size);
    return read_host_file(backing_host());
}

std::string BufferTest::make_file(const std::string& name, const std::string& content) {
    std::ofstream out(work / name, std::ios::binary);
    out << content;
    return dos_path_of(work / name);
}
