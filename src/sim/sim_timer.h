// Timer channel 2 of the simulated PC's 8254 (ports 0x42, 0x43) and the system control
// port 0x61 whose bit 0 gates it. The count is worked out from timestamps when it is read,
// so the timer costs nothing while nobody looks at it. Its time is the clock's in
// nanoseconds, so that a count starts when it is loaded and ends on its tick, never early.
// It decodes command bytes from the 8254's own layout, independently of the names
// card/timing.cpp writes them with: it is the oracle that code is tested against.
#pragma once
#include <cstdint>

#include "platform/pc/clock.h"

class SimTimer {
public:
    static constexpr uint64_t HZ = PC_TIMER_HZ;

    // now_ns: clock_now_ns() at the access.
    void write_control(uint8_t v, uint64_t now_ns);   // port 0x43
    void write_counter(uint8_t v, uint64_t now_ns);   // port 0x42
    uint8_t read_counter(uint64_t now_ns);            // port 0x42
    void write_port61(uint8_t v, uint64_t now_ns);
    uint8_t read_port61() const { return port61; }

    uint16_t count(uint64_t now_us) const { return count_ns(now_us * 1000); }   // the counting element
    uint16_t count_ns(uint64_t now_ns) const;
    int mode() const { return mode_; }
    bool running() const { return running_; }

private:
    uint8_t port61 = 0;
    int mode_ = 0;
    int access = 3;             // 1 low byte, 2 high byte, 3 low then high
    bool write_high_next = false;
    bool read_high_next = false;
    uint8_t low_written = 0;
    uint16_t reload = 0;
    bool loaded = false;        // a count has been written since the last control word

    // The counting element: value at `start`, and whether the first tick only loads it.
    bool running_ = false;
    uint64_t start = 0;         // ns
    uint16_t value = 0;
    bool load_pending = false;

    bool latched = false;
    uint16_t latch_value = 0;
    bool latch_high_next = false;

    bool gate() const { return port61 & 1; }
    void freeze(uint64_t now_ns);
    void begin(uint64_t now_ns, uint16_t from, bool pending);
    void load(uint64_t now_ns);
};
