// A test fixture for the buffer's own tests: buffers (made with make_buffer) filled with a
// known pattern, so that tests can tell the bytes a reader touched from the ones it left.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/buffer_maker.h"

constexpr uint8_t FILL = 0xA5;

// size bytes of FILL.
inline std::vector<uint8_t> filled(uint32_t size) { return std::vector<uint8_t>(size, FILL); }

class BufferTest : public BpromTest {
protected:
    std::vector<uint8_t> buffer_bytes();   // the whole buffer as the program sees it
    std::string backing_host() const { return (drive_c / "BUFF.TMP").string(); }
    // A file in the current directory (tmp/work); returns its DOS path.
    std::string make_file(const std::string& name, const std::string& content);
};
