// Shared set-up of the edit tests: the backing of the buffer each test makes (with
// make_buffer), C:\BUFF.TMP in the test's drive C, and a way to read back what it holds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "support/fixture.h"
#include "support/buffer_maker.h"

inline std::string backing_name(const ::testing::TestParamInfo<Backing>& info) {
    return info.param == Backing::memory ? "MemoryBacked" : "FileBacked";
}

class EditFixture : public BpromTest {
protected:
    Backing backing = Backing::memory;

    std::string backing_host() const { return (drive_c / "BUFF.TMP").string(); }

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
