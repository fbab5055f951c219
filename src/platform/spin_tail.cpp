#include "platform/spin_tail.h"

#include <algorithm>

void SpinTail::note(uint64_t late_us) {
    late_[next_] = static_cast<uint32_t>(std::min<uint64_t>(late_us, MAX_US));
    next_ = (next_ + 1) % WINDOW;
    if (count_ < WINDOW) ++count_;
    // The second latest of the window (its 97th percentile once full): one stray wake-up
    // does not double every later spin, two in a row do.
    uint32_t sorted[WINDOW];
    std::copy(late_, late_ + count_, sorted);
    const int at = count_ >= 2 ? count_ - 2 : 0;
    std::nth_element(sorted, sorted + at, sorted + count_);
    tail_ = std::clamp<uint64_t>(sorted[at] + MARGIN_US, MIN_US, MAX_US);
}
