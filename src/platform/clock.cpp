#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/signals.h"

namespace {
ClockMode mode = ClockMode::real;
void (*idle_hook)() = nullptr;
void (*present_hook)() = nullptr;

void run_idle_hook() {
    if (idle_hook) idle_hook();
}
std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
uint64_t virtual_us = 0;

uint64_t host_us() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count());
}

unsigned spin_whole_ms = 0;

// Spin the whole wait: it ends on time however busy the machine is, at the price of a core.
void spin_until_us(uint64_t deadline) {
    while (host_us() < deadline) {
    }
}

// Sleep until shortly before the deadline, then spin: the wait never ends early and a long
// one costs little processor time.
void wait_until_us(uint64_t deadline) {
    constexpr uint64_t spin_us = 300;
    for (;;) {
        uint64_t now = host_us();
        if (now >= deadline) return;
        uint64_t left = deadline - now;
        if (left > spin_us) {
            uint64_t chunk = left - spin_us;
            if (chunk > 20000) chunk = 20000;   // wake now and then so the screen can be presented
            std::this_thread::sleep_for(std::chrono::microseconds(chunk));
            run_idle_hook();
        }
    }
}
}  // namespace

void clock_init(ClockMode m) {
    mode = m;
    origin = std::chrono::steady_clock::now();
    virtual_us = 0;
}

ClockMode clock_mode() { return mode; }

uint64_t clock_now_us() { return mode == ClockMode::fast ? virtual_us : host_us(); }

void clock_advance_us(uint64_t us) {
    if (mode == ClockMode::fast) virtual_us += us;
}

void clock_port_access() {
    if (mode == ClockMode::fast) ++virtual_us;
}

// Waits are where a run spends its time: a termination signal is acted on here.
void delay_us_host(uint64_t us) {
    signal_checkpoint();
    if (mode == ClockMode::fast) {
        virtual_us += us;
        return;
    }
    wait_until_us(host_us() + us);
    signal_checkpoint();
}

void delay_ms(unsigned n) {
    signal_checkpoint();
    if (mode == ClockMode::fast) {
        virtual_us += static_cast<uint64_t>(n) * 1000;
        run_idle_hook();
        return;
    }
    if (n <= spin_whole_ms) {
        spin_until_us(host_us() + static_cast<uint64_t>(n) * 1000);
    } else {
        wait_until_us(host_us() + static_cast<uint64_t>(n) * 1000);
        run_idle_hook();
    }
    signal_checkpoint();
}

void clock_spin_short_waits(unsigned max_ms) { spin_whole_ms = max_ms; }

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
