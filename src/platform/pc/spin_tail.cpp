#include "platform/pc/spin_tail.h"

#include <algorithm>

void SpinTail::note(uint64_t late_us) {
    late_[next_] = static_cast<uint32_t>(std::min<uint64_t>(late_us, MAX_US));
    next_ = (next_ + 1) % WINDOW;
    if (count_ < WINDOW) ++count_;
    // The 99th percentile: the latest one in a hundred is left out (none until a hundred are
    // measured), so that a stray wake-up does not make every later wait spin long.
    uint32_t sorted[WINDOW];
    std::copy(late_, late_ + count_, sorted);
    const int at = count_ - 1 - count_ / 100;
    std::nth_element(sorted, sorted + at, sorted + count_);
    tail_ = std::clamp<uint64_t>(sorted[at] + MARGIN_US, MIN_US, MAX_US);
}
