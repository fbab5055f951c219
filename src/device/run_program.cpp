// The engine's programming: the plan from the first read, the fuses blown with their pulses
// measured and judged, the read-backs and retries, the final verify and the fuses a margin pass
// found intact pulsed again.
#include <algorithm>
#include <bit>

#include "card/timing.h"
#include "device/run_engine.h"
#include "device/run_diagnoses.h"
#include "device/run_engine_internal.h"
#include "platform/pc/ports.h"

using namespace engine_detail;

namespace {

// One programming pulse on bit k of word a, counted as it begins and measured; a pulse past
// the type's stop limit stops the run when the policy says so, and so does a fault of the card.
bool pulse(EngineRun& run, uint32_t a, int k) {
    RunRecord& r = run.record;
    const uint64_t lasted =
        program_pulse(run.type, a, static_cast<uint8_t>(1u << k), PulseTally{&r.pulses, &r.word_pulsed});
    if (lasted > r.longest_us) r.longest_us = lasted;
    const PulseVerdict verdict = pulse_verdict(run.type, lasted);
    if (verdict == PulseVerdict::long_pulse) ++r.long_pulses;
    const PulseRecord given{static_cast<int32_t>(a), k, lasted};
    observer(run).pulse_given(r, given, verdict);
    if (verdict == PulseVerdict::too_long && run.policy.watchdog) {
        r.too_long = given;
        if (port_bus_fault()) r.fault = card_fault();
        return hard_stop(run, RunStop::watchdog);
    }
    return fault_checked(run);
}

// The fuses of need at word a, each with its train and rest, then (with read-backs) the word
// read back at the type's supply; a fuse that still reads intact is pulsed again, in up to
// rounds rounds in all. The rounds given in *used; false when the run stopped.
bool blow_word(EngineRun& run, uint32_t a, uint8_t need, int rounds, uint8_t& left, int& used) {
    RunRecord& r = run.record;
    const uint64_t one_fuse = fuse_us(run.type);
    left = need;
    used = 0;
    r.word_pulsed = 0;
    while (used < rounds && left) {
        if (used > 0) r.plan_us += static_cast<uint64_t>(std::popcount(left)) * one_fuse + READ_BACK_US;
        r.chip_known[a] = false;   // not known again until it is read back
        for (int k = 0; k < run.type.data_lines; ++k) {
            if (!(left & (1u << k))) continue;
            if (!pulse(run, a, k)) return false;
            delay_ms(run.type.rest_ms);
            advance(run, one_fuse);
        }
        ++used;
        if (!run.policy.read_back) break;
        const uint8_t back = socket_read_back(run.type, a);
        r.chip[a] = back;
        r.chip_known[a] = true;
        const uint8_t blown = fuses_of(run.type, back);
        if (r.phase == RunPhase::programming)
            r.fuses_blown += static_cast<unsigned>(std::popcount(static_cast<uint8_t>(r.word_pulsed & blown)));
        r.word_pulsed = 0;
        left = static_cast<uint8_t>(left & ~blown);
        advance(run, READ_BACK_US);
    }
    return true;
}

// After a word's rounds of pulses: false when the policy's first words that needed a fuse
// have all been tried and not one of their fuses blew (a data line held low, no programming
// voltage, a chip that takes none), or as many that needed one line's fuse while the others'
// blew and that line's never did (a line that does not reach the chip); record.dead_line says
// which. A chip whose fuses fail here and there goes on.
bool worth_going_on(EngineRun& run, uint8_t need, uint8_t left) {
    RunRecord& r = run.record;
    const unsigned limit = run.policy.give_up_words;
    if (limit == 0) return true;
    ++r.words_tried;
    unsigned blown = 0;
    for (int k = 0; k < run.type.data_lines; ++k) {
        if (!(need & (1u << k))) continue;
        ++r.line_tried[k];
        if (!(left & (1u << k))) ++r.line_blown[k];
    }
    for (int k = 0; k < run.type.data_lines; ++k) blown += r.line_blown[k];
    if (blown == 0) return r.words_tried < limit;
    for (int k = 0; k < run.type.data_lines; ++k)
        if (r.line_tried[k] == limit && r.line_blown[k] == 0 && (need & (1u << k))) {
            r.dead_line = k;
            return false;
        }
    return true;
}

// The P key's walk: every word of the range, every bit with its rest, pulsed or not; a word the
// image does not reach ends it before anything is driven for it.
bool blow_every_bit(EngineRun& run, std::span<const uint8_t> image) {
    RunRecord& r = run.record;
    RunObserver& o = observer(run);
    for (int64_t i = r.first; i <= r.last; ++i) {
        const auto a = static_cast<uint32_t>(i);
        o.word_begins(r, a);
        r.word = static_cast<int32_t>(a);
        if (a >= image.size()) {
            r.stop = RunStop::image_ends;
            return false;
        }
        const uint8_t byte = image[a];
        const uint8_t need = fuses_of(run.type, byte);
        r.word_pulsed = 0;
        for (int k = 0; k < run.type.data_lines; ++k) {
            o.bit_begins(r, a, k, byte);
            if ((need & (1u << k)) && !pulse(run, a, k)) return false;
            delay_ms(run.type.rest_ms);
        }
        if (!safe_point(run)) return false;
    }
    return true;
}

// The first read's plan: the fuses each word lacks, and the words with a fuse blown where the
// image wants it intact, which cannot be undone.
void plan(EngineRun& run, std::span<const uint8_t> image) {
    RunRecord& r = run.record;
    r.refused.clear();
    r.plan_fuses = r.plan_words = 0;
    for (int64_t i = r.first; i <= r.last; ++i) {
        const auto a = static_cast<uint32_t>(i);
        const uint8_t want = a < image.size() ? fuses_of(run.type, image[a]) : 0;
        const uint8_t have = fuses_of(run.type, r.chip[a]);
        if (have & ~want) r.refused.push_back(a);
        r.need[a] = static_cast<uint8_t>(want & ~have);
        r.spare[a] = run.policy.retries;
        r.plan_fuses += static_cast<unsigned>(std::popcount(r.need[a]));
        r.plan_words += r.need[a] != 0;
    }
}

// The words the first read refused (the first USED_REREAD_WORDS of them) read again
// policy.rereads times in the same power-up, into passes 1 on: a chip is used only when they
// read the same each time; those that change are unstable (a bad contact), and the chip is not
// used but cannot be programmed either. A first read of every word F (an empty socket) reads
// the same however often it is read.
bool read_refused_again(EngineRun& run) {
    RunRecord& r = run.record;
    const int rereads = std::min(run.policy.rereads, READ_PASSES_MAX - 1);
    if (rereads <= 0) return true;
    const uint8_t all = data_mask(run.type);
    bool every_word_f = true;
    for (uint32_t a = r.first; a <= r.last && every_word_f; ++a) every_word_f = (r.pass_words[0][a] & all) == all;
    if (every_word_f) return true;
    const std::span<const uint32_t> words(r.refused.data(), std::min(r.refused.size(), USED_REREAD_WORDS));
    r.reread_words = static_cast<uint32_t>(words.size());
    r.plan_us += static_cast<uint64_t>(rereads) * words.size() * READ_US;
    for (r.pass = 1; r.pass <= rereads; ++r.pass) {
        for (uint32_t a : words) {
            observer(run).word_begins(r, a);
            r.pass_words[r.pass][a] = read_word(run, a);
            advance(run, READ_US);
            if (!safe_point(run)) return false;
        }
        r.rereads = r.pass;
    }
    r.pass = 0;
    r.unstable.clear();
    for (uint32_t a : words)
        if (bits_varied(r, a)) r.unstable.push_back(a);
    return true;
}

// The words that a margin pass found with a fuse intact that the image wants blown, and that
// have a retry left.
std::vector<uint32_t> words_to_mend(const EngineRun& run, std::span<const uint8_t> image) {
    const RunRecord& r = run.record;
    std::vector<uint32_t> list;
    for (uint32_t a = 0; a < image.size(); ++a)
        if (r.spare[a] > 0 && fuses_found_intact(run.type, image, r.levels, a)) list.push_back(a);
    return list;
}

// The missing fuses of the listed words pulsed again at the type's supply, each word within its
// spare retries and read back after each round.
bool pulse_again(EngineRun& run, std::span<const uint8_t> image, std::span<const uint32_t> list) {
    RunRecord& r = run.record;
    uint64_t more = 2 * POWER_US;
    for (uint32_t a : list)
        more += std::popcount(fuses_found_intact(run.type, image, r.levels, a)) * fuse_us(run.type) + READ_BACK_US;
    r.plan_us += more;
    r.vcc_code = run.type.vcc_code;
    phase(run, RunPhase::repulsing);
    engine_power_up(run, run.type.vcc_code);
    r.blowing = true;
    for (uint32_t a : list) {
        r.word = static_cast<int32_t>(a);
        observer(run).word_begins(r, a);
        const uint8_t intact = fuses_found_intact(run.type, image, r.levels, a);
        for (LevelPass& level : r.levels) level.mended[a] |= fuses_found_intact(run.type, image, {&level, 1}, a);
        uint8_t left = 0;
        int used = 0;
        if (!blow_word(run, a, intact, r.spare[a], left, used)) return false;
        r.spare[a] -= used;
        r.repulsed[a] = static_cast<uint8_t>(r.repulsed[a] | intact);
        if (!safe_point(run)) return false;
    }
    return engine_power_down(run);
}

// The final verify at the low and the high supply; a word found with a fuse intact there has
// it pulsed again within its retries and is verified again at both, until it passes or has no
// retry left.
bool verify_at_margins(EngineRun& run, std::span<const uint8_t> image, const ProgramSteps& steps) {
    RunRecord& r = run.record;
    r.levels.clear();
    for (const SupplyLevel& level : {steps.low, steps.high}) {
        LevelPass& pass = r.levels.emplace_back();
        pass.vcc_code = level.vcc_code;
        pass.margin = level.margin;
    }
    for (LevelPass& pass : r.levels)
        if (!level_pass(run, image, pass, {})) return false;
    for (std::vector<uint32_t> list = words_to_mend(run, image); !list.empty(); list = words_to_mend(run, image)) {
        if (!pulse_again(run, image, list)) return false;
        r.plan_us += r.levels.size() * pass_us(static_cast<uint32_t>(list.size()));
        for (LevelPass& pass : r.levels)
            if (!level_pass(run, image, pass, list)) return false;
    }
    return true;
}

}  // namespace

bool engine_blow(EngineRun& run, std::span<const uint8_t> image) {
    RunRecord& r = run.record;
    phase(run, RunPhase::programming);
    r.blowing = true;
    if (run.policy.every_bit) return blow_every_bit(run, image);
    for (int64_t i = r.first; i <= r.last; ++i) {
        const auto a = static_cast<uint32_t>(i);
        if (!r.need[a]) continue;
        r.word = static_cast<int32_t>(a);
        observer(run).word_begins(r, a);
        int used = 0;
        if (!blow_word(run, a, r.need[a], 1 + run.policy.retries, r.left[a], used)) return false;
        r.spare[a] -= used - 1;
        if (!worth_going_on(run, r.need[a], r.left[a])) return hard_stop(run, RunStop::no_fuse_blew);
        if (!safe_point(run)) return false;
    }
    return true;
}

bool engine_program(EngineRun& run, std::span<const uint8_t> image, const ProgramSteps& steps) {
    RunRecord& r = run.record;
    // Until the chip is read, the plan is the image on a blank chip; then what it needs.
    unsigned image_fuses = 0, image_words = 0;
    for (uint8_t w : image) {
        image_fuses += static_cast<unsigned>(std::popcount(fuses_of(run.type, w)));
        image_words += fuses_of(run.type, w) != 0;
    }
    r.plan_us = program_least_us(run.type, image_fuses, image_words, steps.verify);
    r.passes = 1;
    r.vcc_code = run.type.vcc_code;
    r.kind = RunKind::program;
    phase(run, RunPhase::first_read);
    engine_power_up(run, run.type.vcc_code);
    if (!engine_read_pass(run, r.pass_words[0])) return false;
    plan(run, image);
    if (!r.refused.empty() && !read_refused_again(run)) return false;
    if (!r.refused.empty() || steps.dry_run) {
        r.plan_us = r.done_us + POWER_US;   // no more than the power-down
        if (!engine_power_down(run)) return false;
        r.diagnoses = diagnose_run(r, image);
        phase(run, RunPhase::done);
        return true;
    }
    r.plan_us = program_least_us(run.type, r.plan_fuses, r.plan_words, steps.verify);
    if (r.plan_fuses && !engine_blow(run, image)) return false;
    if (steps.verify == FinalVerify::nominal) {
        LevelPass& pass = r.levels.emplace_back();
        pass.vcc_code = run.type.vcc_code;
        if (r.plan_fuses == 0) {
            // With nothing blown, the first read is the verify.
            std::copy(std::begin(r.pass_words[0]), std::end(r.pass_words[0]), pass.found);
            pass.whole = true;
        } else {
            phase(run, RunPhase::verifying);
            if (!engine_verify_pass(run, image, pass)) return false;
        }
    }
    if (!engine_power_down(run)) return false;
    if (steps.verify == FinalVerify::margins && !verify_at_margins(run, image, steps)) return false;
    r.diagnoses = diagnose_run(r, image);
    phase(run, RunPhase::done);
    return true;
}

uint64_t program_least_us(const DeviceType& type, unsigned fuses, unsigned words, FinalVerify verify) {
    const auto all = static_cast<uint32_t>(type.word_count);
    uint64_t us = 2 * POWER_US + all * READ_US + fuses * fuse_us(type) + words * READ_BACK_US;
    if (verify == FinalVerify::nominal && fuses > 0) us += all * READ_US;
    if (verify == FinalVerify::margins) us += 2 * pass_us(all);
    return us;
}
