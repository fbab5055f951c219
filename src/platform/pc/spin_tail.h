// How long the end of a real-time wait spins: the 99th percentile of how late the recent
// sleeps woke, plus a margin, so that nearly every wait wakes before its end and spins only
// the difference. It follows the machine: longer when it is busy, shorter as the late
// wake-ups age out of the window.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>

class SpinTail {
public:
    static constexpr uint64_t FIRST_US = 300;   // before any sleep was measured
    static constexpr uint64_t MIN_US = 20;
    static constexpr uint64_t MAX_US = 2000;
    // Each microsecond of it is spun at the end of every wait; with a tail for each length of
    // sleep the percentile alone is close, and a wait that wakes past its end is late by little.
    static constexpr uint64_t MARGIN_US = 10;
    static constexpr int WINDOW = 256;          // sleeps remembered

    void note(uint64_t late_us);   // one sleep woke this long after the time asked for
    uint64_t us() const { return tail_; }

private:
    uint32_t late_[WINDOW] = {};
    int count_ = 0, next_ = 0;
    uint64_t tail_ = FIRST_US;
};

// A spin tail for each length of sleep: a long sleep wakes later than a short one (the
// processor rests deeper meanwhile), and a short wait need not spin for a long one's lateness.
// A sleep belongs to the length of the wait left when it is planned. No length's tail is ever
// longer than that of all sleeps together: a length whose recent late wake-ups make it spin
// whole (so that it measures nothing more) sleeps again once the machine has calmed down.
class SpinTails {
public:
    static constexpr int CLASSES = 8;   // below 128 us, then one a doubling, from 8192 us on one

    static constexpr int class_of(uint64_t left_us) {
        return std::min(CLASSES - 1, static_cast<int>(std::bit_width(left_us >> 7)));
    }
    uint64_t us(uint64_t left_us) const { return std::min(tails_[class_of(left_us)].us(), all_.us()); }
    void note(uint64_t left_us, uint64_t late_us) {
        tails_[class_of(left_us)].note(late_us);
        all_.note(late_us);
    }

private:
    SpinTail tails_[CLASSES];
    SpinTail all_;
};
