#include "platform/pc/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/pc/spin_tail.h"

namespace {
ClockMode mode = ClockMode::real;
void (*checkpoint_hook)() = nullptr;
void (*idle_hook)() = nullptr;

void checkpoint() {
    if (checkpoint_hook) checkpoint_hook();
}
void (*present_hook)() = nullptr;

void run_idle_hook() {
    if (idle_hook) idle_hook();
}
uint64_t virtual_us = 0;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
uint64_t origin_ns = monotonic_ns();

uint64_t host_us() { return (monotonic_ns() - origin_ns) / 1000; }

unsigned spin_whole_ms = 0;
uint64_t lengthen_next_us = 0;   // clock_lengthen_next_wait_us
SpinTails spin_tails;

// Sleeps longer than this are cut into pieces, so that the screen is presented and typed keys
// are taken in while a long wait runs.
constexpr uint64_t PIECE_US = 10000;
// The screen is presented and keys taken in inside a wait only while this much of it is left,
// so that the work never lengthens the wait.
constexpr uint64_t IDLE_ROOM_US = 2000;

// Spin the whole wait: it ends on time however busy the machine is, at the price of a core.
void spin_until_us(uint64_t deadline) {
    while (host_us() < deadline) {
    }
}

// Sleeps to an absolute time on the monotonic clock; notes how late it woke, for a wait that
// had left_us to go when the sleep was planned.
void sleep_until_us(uint64_t wake, uint64_t left_us) {
    const uint64_t ns = origin_ns + wake * 1000;
    timespec ts{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const uint64_t woke = host_us();
    spin_tails.note(left_us, woke > wake ? woke - wake : 0);
}

// Sleeps until the spin tail before the deadline, then spins: the wait never ends early, and
// costs the processor only the spin tail, sized from how late the recent sleeps of its length
// woke. The sleep is cut into pieces only for the idle hook; with none, one sleep serves.
void wait_until_us(uint64_t deadline) {
    for (;;) {
        const uint64_t now = host_us();
        if (now >= deadline) return;
        const uint64_t left = deadline - now, tail = spin_tails.us(left);
        if (left <= tail) break;
        if (left >= IDLE_ROOM_US) run_idle_hook();
        const uint64_t after_idle = host_us();
        if (after_idle + tail >= deadline) break;
        const uint64_t wake = deadline - tail;
        sleep_until_us(idle_hook ? std::min(wake, after_idle + PIECE_US) : wake, left);
    }
    spin_until_us(deadline);
}
}  // namespace

void clock_init(ClockMode m) {
    mode = m;
    origin_ns = monotonic_ns();
    virtual_us = 0;
    lengthen_next_us = 0;
    // The kernel may let a sleep run on by its timer slack (50 us by default) to save
    // wake-ups; the waits here want their time, and the spin tail covers the rest.
    if (m == ClockMode::real) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

ClockMode clock_mode() { return mode; }

uint64_t clock_now_us() { return mode == ClockMode::fast ? virtual_us : host_us(); }

uint64_t clock_now_ns() { return mode == ClockMode::fast ? virtual_us * 1000 : monotonic_ns() - origin_ns; }

void clock_advance_us(uint64_t us) {
    if (mode == ClockMode::fast) virtual_us += us;
}

void clock_port_access() {
    if (mode == ClockMode::fast) ++virtual_us;
}

// Waits are where a run spends its time: a termination signal is acted on here.
void delay_us_host(uint64_t us) {
    checkpoint();
    if (mode == ClockMode::fast) {
        virtual_us += us;
        return;
    }
    wait_until_us(host_us() + us);
    checkpoint();
}

void clock_lengthen_next_wait_us(uint64_t us) { lengthen_next_us = us; }

void delay_ms(unsigned n) {
    checkpoint();
    const uint64_t us = static_cast<uint64_t>(n) * 1000 + lengthen_next_us;
    lengthen_next_us = 0;
    if (mode == ClockMode::fast) {
        virtual_us += us;
        run_idle_hook();
        return;
    }
    const uint64_t deadline = host_us() + us;
    if (us <= static_cast<uint64_t>(spin_whole_ms) * 1000)
        spin_until_us(deadline);
    else
        wait_until_us(deadline);
    checkpoint();
}

void clock_rest_us(uint64_t us) {
    if (mode == ClockMode::fast || spin_whole_ms > 0) return;
    clock_rest_until_us(host_us() + us);
}

void clock_rest_until_us(uint64_t end_us) {
    if (mode == ClockMode::fast || spin_whole_ms > 0) return;
    const uint64_t now = host_us();
    if (now >= end_us) return;
    const uint64_t left = end_us - now, tail = spin_tails.us(left);
    if (left > tail) sleep_until_us(end_us - tail, left);
}

void clock_spin_short_waits(unsigned max_ms) { spin_whole_ms = max_ms; }
unsigned clock_spin_short_waits_ms() { return spin_whole_ms; }

namespace {
bool operator_pauses = false;
}

void pause_ms(unsigned n) {
    if (mode == ClockMode::fast && operator_pauses) {
        if (present_hook) present_hook();
        wait_until_us(host_us() + static_cast<uint64_t>(n) * 1000);
    }
    delay_ms(n);
}

void clock_operator_pauses(bool on) { operator_pauses = on; }

void clock_set_idle_hook(void (*idle)(), void (*present)()) {
    idle_hook = idle;
    present_hook = present;
}

void clock_set_checkpoint_hook(void (*checkpoint)()) { checkpoint_hook = checkpoint; }
