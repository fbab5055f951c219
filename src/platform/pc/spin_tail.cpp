#include "platform/pc/spin_tail.h"

#include <algorithm>

void SpinTail::note(uint64_t late_us) {
    late_[next_] = static_cast<uint32_t>(std::min<uint64_t>(late_us, MAX_US));
    next_ = (next_ + 1) % WINDOW;
    if (count_ < WINDOW) ++count_;
    // The 99th percentile: the latest one in a hundred is left out (none until a hundred are
    // measured), so that a stray wake-up does not make every later wait spin long. That is the
    // (1 + count / 100)-th latest, a few at most: one pass keeps the latest ones, latest first.
    constexpr int MOST_LEFT_OUT = WINDOW / 100;
    const int keep = 1 + count_ / 100;
    uint32_t latest[MOST_LEFT_OUT + 1] = {};
    for (int i = 0; i < count_; ++i) {
        uint32_t v = late_[i];
        if (v <= latest[keep - 1]) continue;
        for (int j = 0; j < keep; ++j)
            if (v > latest[j]) std::swap(v, latest[j]);
    }
    tail_ = std::clamp<uint64_t>(latest[keep - 1] + MARGIN_US, MIN_US, MAX_US);
}
