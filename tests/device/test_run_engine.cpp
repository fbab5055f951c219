// The run engine on the simulated chip of each type of the device table, in virtual time: what
// it reads, blows and verifies, the record it keeps (complete at every wait), and its stops.
#include <bit>
#include <csignal>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/run_diagnoses.h"
#include "device/run_engine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "support/fixture.h"
#include "support/test_images.h"

namespace {
// The policy of the command line: read-backs, retries, every word compared, the watchdog.
RunPolicy checked_policy(const DeviceType& type) {
    RunPolicy p;
    p.read_back = true;
    p.retries = type.retries;
    p.every_bit = false;
    p.whole_compare = true;
    p.watchdog = true;
    p.check_card = true;
    return p;
}

// Stops the run at a word, as a face that can go no further asks.
class StopAt : public RunObserver {
public:
    explicit StopAt(int32_t word) : word_(word) {}
    bool stop_requested(const RunRecord& r) override { return r.word == word_; }
    void word_begins(const RunRecord&, uint32_t a) override { begun.push_back(a); }
    std::vector<uint32_t> begun;

private:
    int32_t word_;
};

// At every wait while a programming pulse holds the enable line low, the record already counts
// that pulse and knows its bit in the word in progress: a signal that ends the program there
// finds the record whole.
struct PulseAudit {
    static inline SimPc* sim = nullptr;
    static inline int checked = 0, wrong = 0;
    static void at_wait() {
        const EngineRun* run = engine_active_run();
        if (!run || !sim || !sim->pin_switched(run->type.pins.supply, PIN_VPP)) return;
        if (sim->pin_volts(run->type.pins.enable) >= 2.0) return;
        ++checked;
        if (run->record.pulses != sim->programming_pulses() || run->record.word_pulsed == 0) ++wrong;
    }
};
}  // namespace

class RunEngineTest : public BpromTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        use_chip_type(type().name);
    }
    void TearDown() override {
        clock_set_checkpoint_hook(nullptr);
        BpromTest::TearDown();
    }
    const DeviceType& type() const { return DEVICE_TABLE[GetParam()]; }
    size_t words() const { return static_cast<size_t>(type().word_count); }
    std::vector<uint8_t> chip() {
        std::vector<uint8_t> v(words());
        for (size_t a = 0; a < v.size(); ++a) v[a] = sim().chip_byte(static_cast<int>(a)) & 0x0F;
        return v;
    }
    void plant(const std::string& faults) {
        SimOptions options;
        options.chip_type = type().name;
        std::string error;
        ASSERT_TRUE(sim_faults_parse(faults, sim().chip_model(), options.faults, error)) << error;
        install_sim(options);
    }
    static unsigned fuses(const std::vector<uint8_t>& image) {
        unsigned n = 0;
        for (uint8_t w : image) n += static_cast<unsigned>(std::popcount(w));
        return n;
    }
    void expect_clean_end(const RunRecord& r) {
        EXPECT_FALSE(r.powered);
        expect_socket_down();
        EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
    }
};

TEST_P(RunEngineTest, ReadsInPassesAndVotesBitByBit) {
    const std::vector<uint8_t> image = varied_image(7, words());
    set_chip(image);
    for (int passes : {1, 3}) {
        SCOPED_TRACE(passes);
        RunPolicy policy;
        policy.passes = passes;
        EngineRun run(type(), policy);
        const uint64_t t0 = clock_now_us();
        ASSERT_TRUE(engine_read(run));
        const RunRecord& r = run.record;
        EXPECT_EQ(std::vector<uint8_t>(r.voted, r.voted + words()), image);
        EXPECT_TRUE(r.unstable.empty());
        for (int n = 0; n < passes; ++n) EXPECT_EQ(std::vector<uint8_t>(r.pass_words[n], r.pass_words[n] + words()), image);
        // The plan is the sum of the waits, and the run took it.
        EXPECT_EQ(r.plan_us, 2 * POWER_US + passes * words() * READ_US);
        EXPECT_EQ(r.done_us, r.plan_us);
        EXPECT_GE(clock_now_us() - t0, r.plan_us);
        EXPECT_LT(clock_now_us() - t0, r.plan_us + r.plan_us / 50);
        EXPECT_EQ(r.phase, RunPhase::done);
        expect_clean_end(r);
    }
    // A flaky data line: the words the passes read differently are named, each bit voted.
    plant("flaky=D1@20");
    RunPolicy policy;
    policy.passes = 3;
    EngineRun run(type(), policy);
    ASSERT_TRUE(engine_read(run));
    const RunRecord& r = run.record;
    EXPECT_FALSE(r.unstable.empty());
    for (uint32_t a : r.unstable) {
        const uint8_t p0 = r.pass_words[0][a], p1 = r.pass_words[1][a], p2 = r.pass_words[2][a];
        EXPECT_TRUE(p0 != p1 || p1 != p2) << a;
        EXPECT_EQ(((p0 ^ p1) | (p1 ^ p2)) & ~0x2, 0) << "only D1 is flaky, word " << a;
        EXPECT_EQ(r.voted[a], static_cast<uint8_t>((p0 & p1) | (p1 & p2) | (p0 & p2))) << a;
    }
}

TEST_P(RunEngineTest, VerifiesAtEachLevelAndCountsItsDifferences) {
    std::vector<uint8_t> image = varied_image(8, words());
    image[0x03A] |= 0x4;
    set_chip(image);
    plant("weak=03A.2@4.5");   // blown, but reads intact at the low supply
    EngineRun run(type(), checked_policy(type()));
    const SupplyLevel levels[] = {{type().vcc_code, false}, {45, true}, {55, true}};
    ASSERT_TRUE(engine_verify(run, image, levels));
    const RunRecord& r = run.record;
    ASSERT_EQ(r.levels.size(), 3u);
    EXPECT_EQ(level_differences(image, r.levels[0]), 0u);
    EXPECT_EQ(level_differences(image, r.levels[1]), 1u);
    EXPECT_EQ(r.levels[1].found[0x03A], image[0x03A] & ~0x4);
    EXPECT_EQ(level_differences(image, r.levels[2]), 0u);
    EXPECT_EQ(words_differing(image, r.levels), 1u);
    for (const LevelPass& p : r.levels) EXPECT_TRUE(p.whole);
    EXPECT_EQ(fuses_found_intact(type(), image, r.levels, 0x03A), 0x4);
    EXPECT_EQ(r.done_us, r.plan_us);
    expect_clean_end(r);
}

// read's passes, then a pass at each level compared with their vote, all in one plan: the weak
// fuse reads intact at the low supply only, and the vote stays as the passes read it.
TEST_P(RunEngineTest, ReadsAtTheLevelsAfterThePassesInOnePlan) {
    std::vector<uint8_t> image = varied_image(9, words());
    image[0x03A] |= 0x4;
    set_chip(image);
    plant("weak=03A.2@4.5");
    RunPolicy policy = checked_policy(type());
    policy.passes = 2;
    EngineRun run(type(), policy);
    const SupplyLevel levels[] = {{45, true}, {55, true}};
    const uint64_t t0 = clock_now_us();
    ASSERT_TRUE(engine_read(run, levels));
    const RunRecord& r = run.record;
    EXPECT_EQ(std::vector<uint8_t>(r.voted, r.voted + words()), image);
    EXPECT_TRUE(r.unstable.empty());
    ASSERT_EQ(r.levels.size(), 2u);
    EXPECT_EQ(r.levels[0].vcc_code, 45);
    EXPECT_EQ(r.levels[1].vcc_code, 55);
    for (const LevelPass& p : r.levels) EXPECT_TRUE(p.whole);
    EXPECT_EQ(level_differences(image, r.levels[0]), 1u);
    EXPECT_EQ(r.levels[0].found[0x03A], image[0x03A] & ~0x4);
    EXPECT_EQ(level_differences(image, r.levels[1]), 0u);
    // The chip as the type's supply reads it, not as the low one does.
    EXPECT_EQ(r.chip[0x03A], image[0x03A]);
    EXPECT_EQ(r.plan_us, 2 * POWER_US + 2 * words() * READ_US + 2 * pass_us(static_cast<uint32_t>(words())));
    EXPECT_EQ(r.done_us, r.plan_us);
    EXPECT_GE(clock_now_us() - t0, r.plan_us);
    EXPECT_EQ(r.phase, RunPhase::done);
    expect_clean_end(r);
}

TEST_P(RunEngineTest, ProgramsWhatTheChipLacksAndKeepsTheCountsTheChipGot) {
    const std::vector<uint8_t> image = ramp_image(words());
    PulseAudit::sim = &sim();
    PulseAudit::checked = PulseAudit::wrong = 0;
    clock_set_checkpoint_hook(PulseAudit::at_wait);
    EngineRun run(type(), checked_policy(type()));
    ProgramSteps steps;
    ASSERT_TRUE(engine_program(run, image, steps));
    const RunRecord& r = run.record;
    EXPECT_EQ(chip(), image);
    EXPECT_EQ(r.plan_fuses, fuses(image));
    EXPECT_EQ(r.pulses, fuses(image));
    EXPECT_EQ(r.fuses_blown, fuses(image));
    EXPECT_EQ(sim().programming_pulses(), r.pulses);
    EXPECT_EQ(r.long_pulses, 0u);
    EXPECT_NEAR(static_cast<double>(r.longest_us), 4000.0, 10.0);
    EXPECT_TRUE(r.refused.empty());
    for (size_t a = 0; a < words(); ++a) ASSERT_EQ(r.left[a], 0) << a;
    ASSERT_EQ(r.levels.size(), 2u);
    EXPECT_EQ(words_differing(image, r.levels), 0u);
    EXPECT_EQ(r.done_us, r.plan_us);
    EXPECT_EQ(r.plan_us, program_least_us(type(), fuses(image), r.plan_words, FinalVerify::margins));
    EXPECT_GT(PulseAudit::checked, 0);
    EXPECT_EQ(PulseAudit::wrong, 0);
    expect_clean_end(r);

    // Again: the chip holds it, not one pulse, and the first read is the nominal verify.
    EngineRun again(type(), checked_policy(type()));
    steps.verify = FinalVerify::nominal;
    ASSERT_TRUE(engine_program(again, image, steps));
    EXPECT_EQ(again.record.pulses, 0u);
    EXPECT_EQ(again.record.plan_fuses, 0u);
    ASSERT_EQ(again.record.levels.size(), 1u);
    EXPECT_TRUE(again.record.levels[0].whole);
    EXPECT_EQ(level_differences(image, again.record.levels[0]), 0u);
}

// What the read-backs and the margins find is pulsed again within the word's retries; a fuse
// that never blows is left, and a chip with a fuse blown where the image wants it intact gets
// not one pulse.
TEST_P(RunEngineTest, RetriesMendsAndRefusals) {
    std::vector<uint8_t> image(words(), 0);
    image[0x010] = 0x1;   // slow: blows at its second pulse
    image[0x020] = 0x2;   // guarded: never blows
    image[0x03A] = 0x4;   // weak at 4.5 V: found at the margin, pulsed again
    std::vector<uint8_t> chip_bytes(words(), 0);
    chip_bytes[0x020] = 0x20;
    set_chip(chip_bytes);
    plant("slow=010.0@2,weak=03A.2@4.5");
    EngineRun run(type(), checked_policy(type()));
    ASSERT_TRUE(engine_program(run, image, ProgramSteps{}));
    const RunRecord& r = run.record;
    const unsigned rounds = 1 + static_cast<unsigned>(type().retries);
    EXPECT_EQ(r.left[0x020], 0x2);
    EXPECT_EQ(r.left[0x010], 0);
    EXPECT_EQ(r.repulsed[0x03A], 0x4);
    EXPECT_EQ(r.fuses_blown, 2u);   // 010.0 and 03A.2, as the read-backs saw them
    EXPECT_EQ(r.pulses, 2u + rounds + 2u);   // 010.0 twice, 020.1 every round, 03A.2 and its mend
    EXPECT_EQ(sim().programming_pulses(), r.pulses);
    EXPECT_EQ(words_differing(image, r.levels), 1u);   // 020 only
    EXPECT_EQ(r.done_us, r.plan_us);
    expect_clean_end(r);

    std::vector<uint8_t> used(words(), 0);
    used[0x005] = 0x8;
    set_chip(used);
    EngineRun refused(type(), checked_policy(type()));
    ASSERT_TRUE(engine_program(refused, image, ProgramSteps{}));
    EXPECT_EQ(refused.record.refused, std::vector<uint32_t>{0x005});
    EXPECT_EQ(refused.record.pulses, 0u);
    EXPECT_EQ(sim().programming_pulses(), 0u);
    EXPECT_TRUE(refused.record.levels.empty());
    expect_clean_end(refused.record);
}

// The command line's checks before and while pulsing: a chip refused as used is read again
// three times, and words that change then make it unstable, not used; a run whose first eight
// words that needed a fuse blew none, or whose one line blew in none of eight while the others
// did, stops at once with the socket down. A chip that fails here and there goes on.
TEST_P(RunEngineTest, ARefusalIsReadAgainAndARunThatBlowsNothingStops) {
    RunPolicy policy = checked_policy(type());
    policy.rereads = USED_REREADS;
    policy.give_up_words = GIVE_UP_WORDS;
    const std::vector<uint8_t> image = varied_image(9, words());

    set_chip(std::vector<uint8_t>(words(), 0));
    plant("flaky=D2@5");
    EngineRun flaky(type(), policy);
    ASSERT_TRUE(engine_program(flaky, image, ProgramSteps{}));
    const RunRecord& f = flaky.record;
    ASSERT_FALSE(f.refused.empty());
    EXPECT_EQ(f.rereads, USED_REREADS);
    EXPECT_FALSE(f.unstable.empty());
    for (uint32_t a : f.unstable) {
        uint8_t varies = 0;
        for (int n = 1; n <= f.rereads; ++n) varies |= f.pass_words[n][a] ^ f.pass_words[0][a];
        EXPECT_EQ(varies, 0x4) << a;
    }
    EXPECT_EQ(f.pulses, 0u);
    EXPECT_TRUE(diagnosed(f.diagnoses, DiagnosisKind::unstable_line));
    EXPECT_EQ(f.done_us, f.plan_us);
    expect_clean_end(f);

    // A used chip reads the same each time.
    std::vector<uint8_t> used(words(), 0);
    used[0x005] = static_cast<uint8_t>(~image[0x005] & 0xF);
    set_chip(used);
    plant("");
    EngineRun stable(type(), policy);
    ASSERT_TRUE(engine_program(stable, image, ProgramSteps{}));
    EXPECT_EQ(stable.record.refused, std::vector<uint32_t>{0x005});
    EXPECT_TRUE(stable.record.unstable.empty());
    EXPECT_EQ(stable.record.rereads, USED_REREADS);
    EXPECT_EQ(stable.record.reread_words, 1u);
    // A chip used throughout: the first words refused are read again, not all of them.
    set_chip(std::vector<uint8_t>(words(), 0xE));
    EngineRun throughout(type(), policy);
    ASSERT_TRUE(engine_program(throughout, std::vector<uint8_t>(words(), 0x1), ProgramSteps{}));
    EXPECT_EQ(throughout.record.refused.size(), words());
    EXPECT_EQ(throughout.record.reread_words, USED_REREAD_WORDS);
    EXPECT_EQ(throughout.record.done_us, throughout.record.plan_us);
    // Every word F reads so however often: not read again.
    use_empty_socket();
    EngineRun empty(type(), policy);
    ASSERT_TRUE(engine_program(empty, image, ProgramSteps{}));
    EXPECT_FALSE(empty.record.refused.empty());
    EXPECT_EQ(empty.record.rereads, 0);

    const unsigned rounds = 1 + static_cast<unsigned>(type().retries);
    const struct {
        const char* what;
        uint8_t guard;        // bits 4-7 of every word of the chip file: fuses that will not blow
        const char* faults;
        RunStop stop;
        int dead_line;
    } cases[] = {
        {"D1 held low: nothing is seen to blow", 0x00, "stuck=D1@0", RunStop::no_fuse_blew, -1},
        {"a chip that takes no fuse", 0xF0, "", RunStop::no_fuse_blew, -1},
        {"bit 1 never blows", 0x20, "", RunStop::no_fuse_blew, 1},
        {"fuses that fail here and there", 0x00, "", RunStop::none, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> chip_bytes(words(), c.guard);
        if (c.stop == RunStop::none)
            for (uint32_t a = 0; a < words(); a += 3) chip_bytes[a] = 0x20;   // one word in three
        set_chip(chip_bytes);
        plant(c.faults);
        const std::vector<uint8_t> all(words(), 0xF);
        EngineRun run(type(), policy);
        const bool ended = engine_program(run, all, ProgramSteps{});
        const RunRecord& r = run.record;
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(ended, c.stop == RunStop::none);
        if (c.stop == RunStop::none) continue;
        EXPECT_EQ(r.dead_line, c.dead_line);
        EXPECT_EQ(r.phase, RunPhase::programming);
        // Eight words, every fuse with its rounds at most, and not one word more.
        EXPECT_EQ(r.word, static_cast<int32_t>(GIVE_UP_WORDS - 1));
        EXPECT_LE(r.pulses, GIVE_UP_WORDS * 4 * rounds);
        EXPECT_EQ(sim().programming_pulses(), r.pulses);
        EXPECT_FALSE(r.powered);
        expect_socket_down();
    }
}

// The record of every whole run holds its diagnoses, made once at its end.
TEST_P(RunEngineTest, EveryWholeRunLeavesItsDiagnosesInTheRecord) {
    const std::vector<uint8_t> image = varied_image(10, words());
    set_chip(image);
    const int top = type().address_lines - 1;
    plant("stuck=A" + std::to_string(top) + "@0");
    RunPolicy reading;
    reading.passes = 2;
    EngineRun read(type(), reading);
    ASSERT_TRUE(engine_read(read));
    EXPECT_EQ(read.record.kind, RunKind::read);
    ASSERT_EQ(read.record.diagnoses.size(), 1u);
    EXPECT_EQ(read.record.diagnoses[0].kind, DiagnosisKind::mirrored);
    EngineRun verify(type(), checked_policy(type()));
    const SupplyLevel nominal[] = {{type().vcc_code, false}};
    ASSERT_TRUE(engine_verify(verify, image, nominal));
    EXPECT_EQ(verify.record.kind, RunKind::verify);
    ASSERT_EQ(verify.record.diagnoses.size(), 1u);
    EXPECT_EQ(verify.record.diagnoses[0].kind, DiagnosisKind::stuck_line);
    // The screens' steps make none.
    plant("");
    EngineRun steps(type(), SCREEN_POLICY);
    uint8_t words_read[SOCKET_WORDS];
    engine_power_up(steps, type().vcc_code);
    ASSERT_TRUE(engine_read_pass(steps, words_read));
    engine_power_down(steps);
    EXPECT_EQ(steps.record.kind, RunKind::steps);
    EXPECT_TRUE(steps.record.diagnoses.empty());
}

// The watchdog stops at a pulse past the stop limit with the socket down at once, the record
// holding every pulse given; without it (the screens' policy) the card's fault stops the run.
TEST_P(RunEngineTest, APulseTooLongStopsTheRunAtOnce) {
    const std::vector<uint8_t> image(words(), 0x3);
    for (bool watchdog : {true, false}) {
        SCOPED_TRACE(watchdog);
        port_bus_clear_fault();   // the first run's
        set_chip(std::vector<uint8_t>(words(), 0));
        plant("late=5@7");
        RunPolicy policy = checked_policy(type());
        policy.watchdog = watchdog;
        EngineRun run(type(), policy);
        EXPECT_FALSE(engine_program(run, image, ProgramSteps{}));
        const RunRecord& r = run.record;
        EXPECT_EQ(r.stop, watchdog ? RunStop::watchdog : RunStop::fault);
        EXPECT_EQ(r.pulses, 5u);
        EXPECT_EQ(r.word, 2);
        EXPECT_EQ(r.phase, RunPhase::programming);
        EXPECT_FALSE(r.powered);
        EXPECT_FALSE(sim().pin_switched(type().pins.supply, PIN_VCC));
        EXPECT_EQ(r.fault.find("device stressed"), 0u) << r.fault;
        if (watchdog) {
            EXPECT_EQ(r.too_long.word, 2);
            EXPECT_EQ(r.too_long.bit, 0);
            EXPECT_GT(r.too_long.us, type().pulse_stop_us);
        }
        EXPECT_EQ(r.fuses_blown, 4u);   // words 0 and 1 read back; word 2's pulse blew nothing
    }
}

// A face's wish and a short image end the step at hand and leave the socket to the face; a
// signal's stop powers it down at once.
TEST_P(RunEngineTest, SoftStopsLeaveThePowerDownToTheFace) {
    StopAt stop(5);
    EngineRun run(type(), SCREEN_POLICY, &stop);
    engine_power_up(run, type().vcc_code);
    uint8_t words_read[SOCKET_WORDS];
    EXPECT_FALSE(engine_read_pass(run, words_read));
    EXPECT_EQ(run.record.stop, RunStop::observer);
    EXPECT_EQ(stop.begun.back(), 5u);
    EXPECT_TRUE(run.record.powered);
    EXPECT_TRUE(sim().pin_switched(type().pins.supply, PIN_VCC));
    EXPECT_TRUE(engine_power_down(run));
    expect_socket_down();

    // The P walk on an image shorter than the range drives nothing for the word it lacks.
    EngineRun walk(type(), SCREEN_POLICY);
    engine_power_up(walk, type().vcc_code);
    const std::vector<uint8_t> short_image(0x13, 0x1);
    EXPECT_FALSE(engine_blow(walk, short_image));
    EXPECT_EQ(walk.record.stop, RunStop::image_ends);
    EXPECT_EQ(walk.record.word, 0x13);
    EXPECT_EQ(walk.record.pulses, 0x13u);
    engine_power_down(walk);
    for (size_t a = 0; a < words(); ++a) ASSERT_EQ(sim().chip_byte(static_cast<int>(a)), a < 0x13 ? 1 : 0) << a;

    EngineRun signalled(type(), SCREEN_POLICY);
    engine_power_up(signalled, type().vcc_code);
    ASSERT_EQ(engine_active_run(), &signalled);
    const RunRecord* r = engine_signal_stop(SIGTERM);
    ASSERT_EQ(r, &signalled.record);
    EXPECT_EQ(r->stop, RunStop::signal);
    EXPECT_EQ(r->signal, SIGTERM);
    EXPECT_FALSE(r->powered);
    expect_socket_down();
}

// The screens' verify stops at the first difference, and at the first word the image does not
// reach.
TEST_P(RunEngineTest, AVerifyThatStopsAtTheFirstDifference) {
    const std::vector<uint8_t> image = varied_image(9, words());
    set_chip(image);
    std::vector<uint8_t> buffer = image;
    buffer[0x023] ^= 0x10;   // the high bits count
    buffer[0x030] ^= 0x1;
    for (const auto& [given, at] : {std::pair{buffer, 0x023}, std::pair{std::vector<uint8_t>(image.begin(), image.begin() + 0x40), 0x040}}) {
        EngineRun run(type(), SCREEN_POLICY);
        engine_power_up(run, type().vcc_code);
        LevelPass pass;
        pass.vcc_code = type().vcc_code;
        EXPECT_TRUE(engine_verify_pass(run, given, pass));
        EXPECT_EQ(run.record.first_difference, at);
        EXPECT_EQ(run.record.word, at);
        EXPECT_FALSE(pass.whole);
        engine_power_down(run);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, RunEngineTest, ::testing::Range(size_t{0}, DEVICE_TABLE.size()),
                         [](const auto& info) { return std::string(DEVICE_TABLE[info.param].name); });
