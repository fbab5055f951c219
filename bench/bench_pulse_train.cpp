// The programming pulse train on the simulated card in real time, with the wait policy of
// real hardware, while every core is kept busy by other threads: how long /CE stays low in
// each programming pulse (asked: 4 ms; the chip's limit is 10 ms), and the share of a core
// the pulse thread takes.
//
//   bench_pulse_train [--pulses N] [--also-plain-sleep]
//
// Policies: "spin" is ordinary scheduling with waits of up to 10 ms spinning whole (real
// hardware without real-time scheduling); "realtime" is SCHED_FIFO taken as the program takes
// it (this benchmark runs as root), with waits that sleep and spin a short tail;
// --also-plain-sleep adds ordinary scheduling with sleeping waits, which is what the spin
// guards against. Pulses are measured from the port writes: a pulse runs from the write that
// takes pin 25's logic bit low while pin 28 is on the programming rail to the write that
// takes it high again. Beside the figures, what the command line's pulse watchdog would have
// made of them: the pulses it would have listed as long (over 5 ms), those over the chip's
// 10 ms, and the pulse at which it would have stopped the run.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/state_reset.h"
#include "card/card_registers.h"
#include "card/pins.h"
#include "device/device_library.h"
#include "device/program_nibble.h"
#include "device/device_steps.h"
#include "device/socket.h"
#include "platform/console/console.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "platform/pc/realtime.h"
#include "sim/sim_pc.h"
#include "support/console_headless.h"

namespace {
constexpr int CE_PIN = 25, SUPPLY_PIN = 28;
constexpr double MAX_LOW_MS = 4.1;      // with real-time scheduling: the 4 ms asked and no more than 0.1 ms
constexpr double MAX_SHARE = 0.05;

// The /CE low periods of the programming pulses, from the card's register writes.
class PulseWatch : public PortLogSink {
public:
    PulseWatch() {
        const PinMap& ce = pin_map(PIN_LOGIC)[CE_PIN - 1];
        const PinMap& vpp = pin_map(PIN_VPP)[SUPPLY_PIN - 1];
        ce_reg = static_cast<uint8_t>(PIN_LOGIC + ce.index);
        ce_mask = ce.mask;
        vpp_reg = static_cast<uint8_t>(PIN_VPP + vpp.index);
        vpp_mask = vpp.mask;
    }
    void port_event(const PortEvent& e) override {
        if (e.kind != PortEventKind::out) return;
        if (e.port == g_card.io_base) {
            selected = e.value;
            return;
        }
        if (e.port != g_card.io_base + 2) return;
        if (selected == vpp_reg) vpp_on = e.value & vpp_mask;
        if (selected != ce_reg) return;
        const bool low = !(e.value & ce_mask);
        if (low && !ce_low && vpp_on) pulse_start = e.time_us;
        if (!low && ce_low && pulse_start) {
            lows_us.push_back(e.time_us - pulse_start);
            pulse_start = 0;
        }
        ce_low = low;
    }
    std::vector<uint64_t> lows_us;

private:
    uint8_t ce_reg, ce_mask, vpp_reg, vpp_mask;
    uint8_t selected = 0;
    bool ce_low = false, vpp_on = false;
    uint64_t pulse_start = 0;
};

// Every core busy with ordinary work for as long as it lives.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        stop = true;
        for (auto& t : threads) t.join();
    }
    size_t count() const { return threads.size(); }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

double thread_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

enum class Policy { spin, realtime, plain_sleep };

struct Figures {
    const char* name;
    size_t pulses;
    double median_ms, p99_ms, max_ms, share;
    bool ok;
    size_t listed, too_long, first_stop;   // first_stop: 1-based, 0 when none
};

// The watchdog's verdicts on the pulses in the order they came.
void judge(const std::vector<uint64_t>& lows_us, Figures& f) {
    f.listed = f.too_long = f.first_stop = 0;
    for (size_t i = 0; i < lows_us.size(); ++i) {
        const PulseVerdict v = pulse_verdict(selected_type(), lows_us[i]);
        f.listed += v != PulseVerdict::on_time;
        if (v != PulseVerdict::too_long) continue;
        ++f.too_long;
        if (!f.first_stop) f.first_stop = i + 1;
    }
}

void ordinary_scheduling() {
    sched_param p{};
    sched_setscheduler(0, SCHED_OTHER, &p);
}

bool run(Policy policy, int pulses, Figures& f) {
    f.name = policy == Policy::spin ? "spin" : policy == Policy::realtime ? "realtime" : "plain sleep";
    ordinary_scheduling();
    // Started before the pulse thread takes SCHED_FIFO, so that none of them has it.
    BusyCores busy;
    realtime_reset();
    clock_spin_short_waits(policy == Policy::spin ? 10 : 0);
    if (policy == Policy::realtime) {
        std::string why_not;
        if (!realtime_prepare(why_not)) {
            std::fprintf(stderr, "bench_pulse_train: %s\n", why_not.c_str());
            return false;
        }
    }

    SimOptions options;
    options.empty_socket = true;   // no chip file to write between pulses
    std::string error;
    std::unique_ptr<SimPc> sim = SimPc::create(options, error);
    if (!sim) {
        std::fprintf(stderr, "bench_pulse_train: %s\n", error.c_str());
        return false;
    }
    reset_all_state();
    console_reset();
    HeadlessConsole console;
    console_install(&console);
    port_bus_install(sim.get());
    PulseWatch watch;
    port_log_attach(&watch);

    double cpu = 0, wall = 0;
    {
        realtime_run_begin();
        socket_power(selected_type(), 1);
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        // 0x0F: four pulses a word, one for each data line.
        for (uint32_t a = 0; static_cast<int>(watch.lows_us.size()) < pulses; a = (a + 1) % 512)
            program_nibble(a, 0x0F);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = thread_cpu_seconds() - cpu0;
        socket_power(selected_type(), 0);
        realtime_run_end();
    }
    port_log_detach(&watch);
    port_bus_install(nullptr);
    console_install(nullptr);
    ordinary_scheduling();
    clock_spin_short_waits(0);

    judge(watch.lows_us, f);
    std::vector<uint64_t> lows = watch.lows_us;
    std::sort(lows.begin(), lows.end());
    f.pulses = lows.size();
    f.median_ms = static_cast<double>(lows[lows.size() / 2]) / 1000;
    f.p99_ms = static_cast<double>(lows[lows.size() * 99 / 100]) / 1000;
    f.max_ms = static_cast<double>(lows.back()) / 1000;
    f.share = cpu / wall;
    f.ok = policy != Policy::realtime || (f.max_ms < MAX_LOW_MS && f.share <= MAX_SHARE);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    int pulses = 2000;
    bool plain_sleep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pulses") == 0 && i + 1 < argc) {
            pulses = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--also-plain-sleep") == 0) {
            plain_sleep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--pulses N] [--also-plain-sleep]\n", argv[0]);
            return 2;
        }
    }
    clock_init(ClockMode::real);
    std::vector<Policy> policies = {Policy::spin, Policy::realtime};
    if (plain_sleep) policies.push_back(Policy::plain_sleep);

    std::printf("%u busy threads; /CE low of each programming pulse (asked: 4 ms)\n",
                std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%-12s %7s %10s %10s %10s %11s   %s\n", "policy", "pulses", "median ms", "p99 ms", "max ms", "processor",
                "watchdog: listed, over 10 ms, stops at");
    bool ok = true;
    for (Policy p : policies) {
        Figures f{};
        if (!run(p, pulses, f)) return 1;
        char stop[32] = "never";
        if (f.first_stop) std::snprintf(stop, sizeof stop, "pulse %zu", f.first_stop);
        std::printf("%-12s %7zu %10.3f %10.3f %10.3f %9.1f %%  %-4s  %zu, %zu, %s\n", f.name, f.pulses, f.median_ms,
                    f.p99_ms, f.max_ms, f.share * 100, p == Policy::realtime ? (f.ok ? "ok" : "OVER") : "", f.listed,
                    f.too_long, stop);
        std::fflush(stdout);
        ok = ok && f.ok;
    }
    std::printf("(with real-time scheduling: max below %.1f ms, processor share %.0f %% or less)\n", MAX_LOW_MS,
                MAX_SHARE * 100);
    return ok ? 0 : 1;
}
