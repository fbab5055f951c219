// The engine's power, passes and stops; the programming steps are in run_program.cpp.
#include "device/run_engine.h"

#include <algorithm>

#include "card/card_detect.h"
#include "device/run_diagnoses.h"
#include "device/run_engine_internal.h"
#include "platform/pc/ports.h"
#include "platform/pc/realtime.h"
#include "platform/process/signals.h"

namespace {
// The run that lives: the signal hooks reach it here.
struct EngineState {
    // Set by the constructor and cleared by the destructor; while it is null the pause hook and
    // the signal stop do nothing.
    EngineRun* active = nullptr;
};
EngineState g_engine;

// Stands in for a null observer, so the engine calls its hooks without a test; the base class's
// defaults ignore every event and never ask for a stop.
RunObserver NO_OBSERVER;

// A held job-control stop between two words: the socket down before the process stops, and
// up again after SIGCONT at the supply it was at, by the same power-up.
void pause_hook(int sig, bool resumed) {
    EngineRun* run = g_engine.active;
    if (!run) return;
    if (!resumed) {
        engine_detail::socket_down(*run);
        engine_detail::observer(*run).paused(run->record, sig);
        return;
    }
    engine_detail::observer(*run).resumed(run->record, sig);
    run->record.powered = true;
    realtime_run_begin();
    socket_power_at(run->type, run->record.vcc_code);
}
}  // namespace

// The range starts as the whole type. The passes are clamped in the record, not in the policy,
// because they index record.pass_words. The type is held by reference and must outlive the run.
EngineRun::EngineRun(const DeviceType& t, const RunPolicy& p, RunObserver* o) : type(t), policy(p), observer(o) {
    record.type = &type;
    record.first = 0;
    record.last = static_cast<uint32_t>(type.word_count - 1);
    record.passes = std::clamp(policy.passes, 1, READ_PASSES_MAX);
    g_engine.active = this;
    signal_set_pause_hook(pause_hook);
}

// A run left by a soft stop may still have its socket powered; this is the last place that takes
// it down.
EngineRun::~EngineRun() {
    if (record.powered) engine_detail::socket_down(*this);
    if (g_engine.active == this) g_engine.active = nullptr;
    signal_set_pause_hook(nullptr);
}

EngineRun* engine_active_run() { return g_engine.active; }

const RunRecord* engine_signal_stop(int sig) {
    EngineRun* run = g_engine.active;
    if (!run) return nullptr;
    run->record.stop = RunStop::signal;
    run->record.signal = sig;
    engine_detail::socket_down(*run);
    return &run->record;
}

namespace engine_detail {

RunObserver& observer(EngineRun& run) { return run.observer ? *run.observer : NO_OBSERVER; }

// The flag guards against a second call: whichever of a stop, the signal hook or the destructor
// comes first does the work, and the others return at once. So each realtime_run_begin gets one
// realtime_run_end.
void socket_down(EngineRun& run) {
    if (!run.record.powered) return;
    run.record.powered = false;
    socket_power(run.type, 0);
    realtime_run_end();
}

// Returns false so that a step can end with it directly; the reason is in the record before the
// socket goes down.
bool hard_stop(EngineRun& run, RunStop why) {
    run.record.stop = why;
    socket_down(run);
    return false;
}

bool fault_checked(EngineRun& run) {
    if (!port_bus_fault()) return true;
    run.record.fault = card_fault();
    return hard_stop(run, RunStop::fault);
}

// Held signals come first, so that the bus fault check after them also covers a power-up made on
// resuming from a pause. A fault powers the socket down; an observer's stop leaves it up.
bool safe_point(EngineRun& run) {
    signal_safe_point();
    if (!fault_checked(run)) return false;
    if (observer(run).stop_requested(run.record)) {
        run.record.stop = RunStop::observer;
        return false;
    }
    return true;
}

void advance(EngineRun& run, uint64_t us) {
    run.record.done_us += us;
    observer(run).progress(run.record);
}

void phase(EngineRun& run, RunPhase p) {
    run.record.phase = p;
    observer(run).phase_begins(run.record);
}

// The word read at the supply the socket is at, kept as the chip's when that is the type's.
uint8_t read_word(EngineRun& run, uint32_t a) {
    RunRecord& r = run.record;
    r.word = static_cast<int32_t>(a);
    const uint8_t w = socket_read_word(run.type, a);
    // Reads at a margin level stay out of the chip's words, which stand for the nominal supply
    // only; the bound keeps the address inside the arrays.
    if (r.vcc_code == run.type.vcc_code && a < SOCKET_WORDS) {
        r.chip[a] = w;
        r.chip_known[a] = true;
    }
    return w;
}

}  // namespace engine_detail

using namespace engine_detail;

bool engine_power_up(EngineRun& run, int16_t vcc_code) {
    RunRecord& r = run.record;
    // The level and the flag are set before the power-up: the pause hook restores the socket from
    // vcc_code, and socket_down does nothing unless powered is set.
    r.vcc_code = vcc_code;
    r.powered = true;
    realtime_run_begin();
    socket_power_at(run.type, vcc_code);
    advance(run, POWER_US);
    return true;
}

bool engine_power_down(EngineRun& run) {
    socket_down(run);
    run.record.done_us += POWER_US;
    observer(run).powered_down(run.record);
    // Asked only once the socket is down, so the socket_down inside hard_stop has nothing left to
    // do here.
    if (run.policy.check_card && !card_detect()) return hard_stop(run, RunStop::card_gone);
    return true;
}

bool engine_read_pass(EngineRun& run, uint8_t (&words)[SOCKET_WORDS]) {
    RunRecord& r = run.record;
    RunObserver& o = observer(run);
    // The counter is wider than the address, so the loop ends even if last is the largest 32-bit
    // value, where a 32-bit counter would wrap to 0.
    for (int64_t a = r.first; a <= r.last; ++a) {
        const auto address = static_cast<uint32_t>(a);
        o.word_begins(r, address);
        const uint8_t w = read_word(run, address);
        words[address] = w;
        if (!o.word_read(r, address, w)) {
            r.stop = RunStop::observer;
            return false;
        }
        advance(run, READ_US);
        if (!safe_point(run)) return false;
    }
    return true;
}

bool engine_verify_pass(EngineRun& run, std::span<const uint8_t> image, LevelPass& pass,
                        std::span<const uint32_t> listed) {
    RunRecord& r = run.record;
    RunObserver& o = observer(run);
    const auto one = [&](uint32_t address) {
        o.word_begins(r, address);
        const uint8_t w = read_word(run, address);
        pass.found[address] = w;
        advance(run, READ_US);
        // The safe point comes before the comparison: a stop asked for at this word is reported as
        // a stop, not as a difference.
        if (!safe_point(run)) return false;
        // Past the end of the image there is no byte: that is a difference.
        if (!run.policy.whole_compare && (address >= image.size() || image[address] != w)) {
            r.first_difference = static_cast<int32_t>(address);
            return false;
        }
        return true;
    };
    // An empty list means the whole range, not no words. A listed pass never sets pass.whole.
    if (!listed.empty()) {
        for (uint32_t address : listed)
            if (!one(address)) return r.stop == RunStop::none;
        return true;
    }
    // The lambda returns false both for a stop and for a difference; record.stop tells them apart.
    // A difference ends the pass but returns true, so the caller still powers down and goes on to
    // the next level.
    for (int64_t a = r.first; a <= r.last; ++a)
        if (!one(static_cast<uint32_t>(a))) return r.stop == RunStop::none;
    pass.whole = true;
    return true;
}

namespace {

// A pass at each level, each with its own power-up and power-down, into record.levels.
bool level_passes(EngineRun& run, std::span<const uint8_t> image, std::span<const SupplyLevel> levels) {
    RunRecord& r = run.record;
    r.levels.clear();
    r.levels.reserve(levels.size());
    for (const SupplyLevel& level : levels) {
        // The pass is filled in place in the record, so observers see its words as they arrive and
        // a stopped run keeps those already read.
        LevelPass& pass = r.levels.emplace_back();
        pass.vcc_code = level.vcc_code;
        pass.margin = level.margin;
        if (!level_pass(run, image, pass, {})) return false;
    }
    return true;
}

}  // namespace

bool engine_read(EngineRun& run, std::span<const SupplyLevel> levels) {
    RunRecord& r = run.record;
    // With 3 passes over 32 words and no levels this is two power steps and 96 word reads.
    r.plan_us = 2 * POWER_US + static_cast<uint64_t>(r.passes) * range_words(r) * READ_US +
                levels.size() * pass_us(range_words(r));
    r.vcc_code = run.type.vcc_code;
    r.kind = RunKind::read;
    phase(run, RunPhase::reading);
    engine_power_up(run, run.type.vcc_code);
    for (r.pass = 0; r.pass < r.passes; ++r.pass) {
        // The first pass's phase was announced before the power-up, so only later passes announce
        // theirs here.
        if (r.pass > 0) phase(run, RunPhase::reading);
        if (!engine_read_pass(run, r.pass_words[r.pass])) return false;
    }
    // The loop leaves pass one past the end; this puts it back on the last pass made.
    r.pass = r.passes - 1;
    if (!engine_power_down(run)) return false;
    vote(run);
    // The vote serves as the image. It must be complete before these passes, and words outside the
    // range are not compared because a pass visits only the range.
    if (!level_passes(run, std::span<const uint8_t>(r.voted, SOCKET_WORDS), levels)) return false;
    r.diagnoses = diagnose_run(r, {});
    phase(run, RunPhase::done);
    return true;
}

bool engine_verify(EngineRun& run, std::span<const uint8_t> image, std::span<const SupplyLevel> levels) {
    run.record.plan_us = levels.size() * pass_us(range_words(run.record));
    run.record.kind = RunKind::verify;
    if (!level_passes(run, image, levels)) return false;
    run.record.diagnoses = diagnose_run(run.record, image);
    phase(run, RunPhase::done);
    return true;
}

namespace engine_detail {

// When the verify pass returns false the power-down is skipped: a hard stop has done it already,
// and after a soft one it is left to the caller.
bool level_pass(EngineRun& run, std::span<const uint8_t> image, LevelPass& pass, std::span<const uint32_t> listed) {
    run.record.vcc_code = pass.vcc_code;   // the level of the phase, shown before the power-up
    phase(run, RunPhase::verifying);
    engine_power_up(run, pass.vcc_code);
    if (!engine_verify_pass(run, image, pass, listed)) return false;
    return engine_power_down(run);
}

// Each word as the passes voted it; the words the passes read differently.
void vote(EngineRun& run) {
    RunRecord& r = run.record;
    r.unstable.clear();
    for (int64_t a = r.first; a <= r.last; ++a) {
        uint8_t reads[READ_PASSES_MAX];
        for (int n = 0; n < r.passes; ++n) reads[n] = r.pass_words[n][a];
        const std::span<const uint8_t> of_word(reads, static_cast<size_t>(r.passes));
        r.voted[a] = word_by_vote(of_word);
        // Replaces what read_word left there, which was the last pass's value alone.
        r.chip[a] = r.voted[a];
        r.chip_known[a] = true;
        if (word_unstable(of_word)) r.unstable.push_back(static_cast<uint32_t>(a));
    }
}

}  // namespace engine_detail

// A fuse counts if any one level finds it intact: with fuses 0110 wanted blown and 0100 found
// blown, the result is 0010. The address must lie inside the image, as it is not checked here.
uint8_t fuses_found_intact(const DeviceType& type, std::span<const uint8_t> image, std::span<const LevelPass> levels,
                           uint32_t a) {
    uint8_t intact = 0;
    for (const LevelPass& pass : levels)
        intact = static_cast<uint8_t>(intact | (fuses_of(type, image[a]) & ~fuses_of(type, pass.found[a])));
    return intact;
}

unsigned level_differences(std::span<const uint8_t> image, const LevelPass& pass) {
    unsigned n = 0;
    for (size_t a = 0; a < image.size(); ++a) n += pass.found[a] != image[a];
    return n;
}

// A word counts once however many levels differ: words 3 and 7 at one level and 7 and 9 at another
// give 3, where the sums of level_differences give 4.
unsigned words_differing(std::span<const uint8_t> image, std::span<const LevelPass> levels) {
    unsigned n = 0;
    for (size_t a = 0; a < image.size(); ++a) {
        bool differs = false;
        for (const LevelPass& pass : levels) differs = differs || pass.found[a] != image[a];
        n += differs;
    }
    return n;
}

int reads_of(const RunRecord& r) { return r.kind == RunKind::program ? 1 + r.rereads : r.passes; }

// Comparing with the first read is enough, since a bit on which two reads disagree differs from
// the first in one of them. Reads A, B and 8 (hex) give 1 and 2, together 3.
uint8_t bits_varied(const RunRecord& r, uint32_t a) {
    uint8_t varies = 0;
    for (int n = 1; n < reads_of(r); ++n) varies = static_cast<uint8_t>(varies | (r.pass_words[n][a] ^ r.pass_words[0][a]));
    return varies;
}

// Each bit is voted alone, so the result may be a word no pass read: 3, 5 and 6 give 7. With two
// passes every disagreement is a tie, and the first read wins.
uint8_t word_by_vote(std::span<const uint8_t> reads) {
    if (reads.empty()) return 0;
    uint8_t word = 0;
    for (int k = 0; k < DATA_LINES; ++k) {
        const auto m = static_cast<uint8_t>(1u << k);
        size_t ones = 0;
        for (uint8_t r : reads) ones += (r & m) != 0;
        const size_t zeros = reads.size() - ones;
        const bool one = ones != zeros ? ones > zeros : (reads[0] & m) != 0;
        if (one) word |= m;
    }
    return word;
}

// An empty list returns false without touching reads[0].
bool word_unstable(std::span<const uint8_t> reads) {
    for (uint8_t r : reads)
        if (r != reads[0]) return true;
    return false;
}
