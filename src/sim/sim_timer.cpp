#include "sim/sim_timer.h"

namespace {
constexpr uint64_t NS_PER_S = 1000000000;

// Whole ticks from one time to a later one, in nanoseconds; exact for a count that runs for days.
uint64_t ticks_between(uint64_t from, uint64_t to) {
    if (to <= from) return 0;
    const uint64_t ns = to - from;
    return ns / NS_PER_S * SimTimer::HZ + ns % NS_PER_S * SimTimer::HZ / NS_PER_S;
}
}  // namespace

uint16_t SimTimer::count_ns(uint64_t now) const {
    if (!running_) return value;
    uint64_t e = ticks_between(start, now);
    if (load_pending) {
        if (e == 0) return value;
        --e;   // the first tick moves the count into the counting element
    }
    if (mode_ == 3) {
        // Square wave: down by two each tick from the (even) reload value, then reload. A
        // running square wave always starts from its reload value.
        uint32_t period = (reload ? reload : 0x10000u) & ~1u;
        if (period == 0) period = 2;
        return static_cast<uint16_t>(period - 2 * static_cast<uint32_t>(e % (period / 2)));
    }
    // Mode 0 (and anything else): count down, wrapping past zero to 0xFFFF.
    return static_cast<uint16_t>(value - static_cast<uint16_t>(e & 0xFFFF));
}

void SimTimer::freeze(uint64_t now) {
    if (!running_) return;
    const bool still_pending = load_pending && ticks_between(start, now) == 0;
    value = count_ns(now);
    load_pending = still_pending;
    running_ = false;
}

void SimTimer::begin(uint64_t now, uint16_t from, bool pending) {
    value = from;
    load_pending = pending;
    start = now;
    running_ = true;
}

void SimTimer::load(uint64_t now) {
    loaded = true;
    freeze(now);
    value = reload;
    load_pending = true;
    if (gate()) begin(now, reload, true);
}

void SimTimer::write_control(uint8_t v, uint64_t now) {
    if ((v >> 6) != 2) return;   // only channel 2 is wired; read-back commands are ignored
    const int acc = (v >> 4) & 3;
    if (acc == 0) {   // latch the count
        if (!latched) {
            latched = true;
            latch_value = count_ns(now);
            latch_high_next = false;
        }
        return;
    }
    access = acc;
    int m = (v >> 1) & 7;
    if (m >= 6) m -= 4;   // modes 6 and 7 are aliases of 2 and 3
    mode_ = m;
    freeze(now);          // a new mode waits for its count
    loaded = false;
    write_high_next = false;
    read_high_next = false;
    latched = false;
}

void SimTimer::write_counter(uint8_t v, uint64_t now) {
    if (access == 1) {
        reload = v;
        load(now);
    } else if (access == 2) {
        reload = static_cast<uint16_t>(v << 8);
        load(now);
    } else if (!write_high_next) {
        low_written = v;
        write_high_next = true;
        if (mode_ == 0) freeze(now);   // in mode 0 the first byte stops the count
    } else {
        write_high_next = false;
        reload = static_cast<uint16_t>(low_written | (v << 8));
        load(now);
    }
}

uint8_t SimTimer::read_counter(uint64_t now) {
    if (latched) {
        uint8_t b;
        if (access == 1) {
            b = static_cast<uint8_t>(latch_value);
            latched = false;
        } else if (access == 2) {
            b = static_cast<uint8_t>(latch_value >> 8);
            latched = false;
        } else if (!latch_high_next) {
            b = static_cast<uint8_t>(latch_value);
            latch_high_next = true;
        } else {
            b = static_cast<uint8_t>(latch_value >> 8);
            latch_high_next = false;
            latched = false;
        }
        return b;
    }
    const uint16_t c = count_ns(now);
    if (access == 1) return static_cast<uint8_t>(c);
    if (access == 2) return static_cast<uint8_t>(c >> 8);
    const bool high = read_high_next;
    read_high_next = !read_high_next;
    return static_cast<uint8_t>(high ? c >> 8 : c);
}

void SimTimer::write_port61(uint8_t v, uint64_t now) {
    const bool was = gate();
    port61 = v;
    const bool is = gate();
    if (was == is) return;
    if (!is) {
        freeze(now);
    } else if (loaded) {
        if (mode_ == 3)
            begin(now, reload, true);   // a rising gate restarts the square wave
        else
            begin(now, value, load_pending);
    }
}
