// Shared set-up of the edit tests: a buffer of given bytes, memory-backed or file-backed
// (C:\BUFF.TMP in the test's drive C), and a way to read back what it holds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "platform/farmem.h"
#include "support/fixture.h"

enum class Backing { memory, file };

inline std::string backing_name(const ::testing::TestParamInfo<Backing>& info) {
    return info.param == Backing::memory ? "MemoryBacked" : "FileBacked";
}

class EditFixture : public BpromTest {
protected:
    Backing backing = Backing::memory;

    std::string backing_host() const { return (drive_c / "BUFF.TMP").string(); }

    void use_buffer(const std::vector<uint8_t>& bytes) { use_buffer(bytes, static_cast<uint32_t>(bytes.size())); }
    // size may be larger than bytes: a backing file shorter than the buffer.
    void use_buffer(const std::vector<uint8_t>& bytes, uint32_t size) {
        g_buffer.size = size;
        g_buffer.end_address = size - 1;
        if (backing == Backing::memory) {
            g_buffer.memory = far_alloc(size);
            std::copy(bytes.begin(), bytes.end(), g_buffer.memory);
        } else {
            g_buffer.memory = nullptr;
            write_host_file(backing_host(), bytes);
        }
    }

    // Every put is written through, so the file is current even while it is open.
    std::vector<uint8_t> buffer_now() const {
        if (backing == Backing::memory) return std::vector<uint8_t>(g_buffer.memory, g_buffer.memory + g_buffer.size);
        return read_host_file(backing_host());
    }
};

class EditBackingTest : public EditFixture, public ::testing::WithParamInterface<Backing> {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        backing = GetParam();
    }
};

// The screen's rows with trailing blanks cut.
inline std::string trimmed_row(int row) {
    std::string s = screen_row(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}
