// A test fixture with a data buffer of a chosen size, memory- or file-backed, filled with a
// known pattern so that tests can tell the bytes a reader touched from the ones it left.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture.h"

constexpr uint8_t FILL = 0xA5;

class BufferTest : public BpromTest {
protected:
    // Memory-backed: a block of size bytes, all FILL. File-backed: no block, and a backing
    // file of size bytes, all FILL (or none at all when with_file is false).
    void use_buffer(uint32_t size, bool memory_backed, bool with_file = true);
    std::vector<uint8_t> buffer_bytes();   // the whole buffer as the program sees it
    std::string backing_host() const { return (drive_c / "BUFF.TMP").string(); }
    // A file in the current directory (tmp/work); returns its DOS path.
    std::string make_file(const std::string& name, const std::string& content);
};
