#include <algorithm>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/spin_tail.h"
#include "support/fixture.h"
#include "support/platform_reset.h"

class ClockTest : public BpromTest {};

// An operator pause counts as device time exactly like delay_ms, so a run's virtual time
// is the same whether or not the terminal also holds the message on screen.
TEST_F(ClockTest, OperatorPauseAdvancesVirtualTimeLikeAnyWait) {
    const uint64_t t0 = clock_now_us();
    pause_ms(7);
    EXPECT_EQ(clock_now_us() - t0, 7000u);
    clock_operator_pauses(true);
    pause_ms(2);
    clock_operator_pauses(false);
    EXPECT_EQ(clock_now_us() - t0, 9000u);
}

// The rest before a poll loop is host time only: in virtual time the polls themselves move
// the time on, so a wait takes just as long, and has just as many polls, as ever.
TEST_F(ClockTest, RestTakesNoVirtualTime) {
    const uint64_t t0 = clock_now_us();
    clock_rest_us(5000);
    EXPECT_EQ(clock_now_us(), t0);
}

// The one-shot lengthening of the next delay_ms (the simulation's late pulse): only that wait
// takes the extra, other waits leave it waiting, 0 takes it back, and a reset clears it.
TEST_F(ClockTest, NextWaitLengthenedOnceInVirtualTime) {
    const auto took = [](auto wait) {
        const uint64_t t0 = clock_now_us();
        wait();
        return clock_now_us() - t0;
    };
    clock_lengthen_next_wait_us(2500);
    EXPECT_EQ(took([] { delay_us_host(10); }), 10u);
    EXPECT_EQ(took([] { clock_rest_us(5000); }), 0u);
    EXPECT_EQ(took([] { delay_ms(3); }), 5500u);
    EXPECT_EQ(took([] { delay_ms(3); }), 3000u);
    clock_lengthen_next_wait_us(700);
    EXPECT_EQ(took([] { delay_ms(0); }), 700u);
    clock_lengthen_next_wait_us(900);
    clock_lengthen_next_wait_us(0);
    EXPECT_EQ(took([] { delay_ms(1); }), 1000u);
    clock_lengthen_next_wait_us(900);
    platform_reset();
    EXPECT_EQ(took([] { delay_ms(1); }), 1000u);
    clock_lengthen_next_wait_us(900);
    clock_init(ClockMode::fast);
    EXPECT_EQ(took([] { delay_ms(1); }), 1000u);
}

// In real time the lengthened wait waits the extra too: it never returns before its end.
TEST_F(ClockTest, NextWaitLengthenedInRealTime) {
    clock_init(ClockMode::real);
    clock_lengthen_next_wait_us(20000);
    uint64_t t0 = clock_now_us();
    delay_ms(1);
    EXPECT_GE(clock_now_us() - t0, 21000u);
    clock_spin_short_waits(10);   // a wait that spins whole takes the extra as well
    clock_lengthen_next_wait_us(5000);
    t0 = clock_now_us();
    delay_ms(1);
    EXPECT_GE(clock_now_us() - t0, 6000u);
    clock_spin_short_waits(0);
    clock_init(ClockMode::fast);
}

// A long real-time wait runs the idle hook every piece of it (the screen presented, keys taken
// in), and never in its last 2 ms, so that the hook's work cannot lengthen the wait.
TEST_F(ClockTest, LongRealTimeWaitRunsTheIdleHookPieceByPiece) {
    static int calls;
    static uint64_t deadline, last_left;
    calls = 0;
    clock_init(ClockMode::real);
    clock_set_idle_hook([] { ++calls, last_left = deadline - clock_now_us(); }, nullptr);
    deadline = clock_now_us() + 35000;
    delay_ms(35);
    EXPECT_GE(clock_now_us(), deadline);
    EXPECT_GE(calls, 3);
    EXPECT_GT(last_left, 1900u);   // the wait's own deadline lies a few microseconds later
    clock_set_idle_hook(nullptr, nullptr);
    clock_init(ClockMode::fast);
}

// The spin at the end of a wait follows how late the sleeps woke: the 99th percentile of the
// recent ones plus a margin, within its bounds.
TEST(SpinTailTest, FollowsTheLateWakeUps) {
    constexpr int W = SpinTail::WINDOW;
    auto samples = [](std::initializer_list<std::pair<int, uint64_t>> runs) {
        std::vector<uint64_t> v;
        for (auto [n, late] : runs) v.insert(v.end(), static_cast<size_t>(n), late);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint64_t> late_us;
        uint64_t tail_us;
    };
    const Case cases[] = {
        {"nothing measured yet", {}, SpinTail::FIRST_US},
        {"steady wake-ups", samples({{20, 40}}), 40 + SpinTail::MARGIN_US},
        {"few measured: the latest counts", samples({{2, 40}, {1, 900}, {2, 40}}), 900 + SpinTail::MARGIN_US},
        {"two stray late ones in a full window", samples({{W - 2, 40}, {1, 900}, {1, 700}}), 40 + SpinTail::MARGIN_US},
        {"a third late one counts", samples({{W - 3, 40}, {1, 900}, {1, 700}, {1, 600}}), 600 + SpinTail::MARGIN_US},
        {"late ones age out", samples({{3, 400}, {W, 10}}), 10 + SpinTail::MARGIN_US},
        {"a busy spell counts at once", samples({{W, 10}, {1, 300}, {1, 250}, {1, 200}}), 200 + SpinTail::MARGIN_US},
        {"never below the least", samples({{10, 0}}), SpinTail::MIN_US},
        {"never above the most", samples({{10, 50000}}), SpinTail::MAX_US},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinTail tail;
        for (uint64_t late : c.late_us) tail.note(late);
        EXPECT_EQ(tail.us(), c.tail_us);
    }
}

// Whatever the wake-ups, the tail is the 99th percentile of the window as a sort finds it.
TEST(SpinTailTest, TailIsThePercentileOfTheWindowAsASortFindsIt) {
    SpinTail tail;
    std::vector<uint64_t> seen;
    uint32_t seed = 7;
    for (int i = 0; i < 3 * SpinTail::WINDOW; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Mostly near 40 us, now and then far later, with ties.
        const uint64_t late = (seed >> 16) % 23 == 0 ? 300 + (seed >> 8) % 900 : 30 + (seed >> 12) % 20;
        tail.note(late);
        seen.push_back(late);
        std::vector<uint64_t> window(seen.end() - std::min<ptrdiff_t>(SpinTail::WINDOW, std::ssize(seen)), seen.end());
        std::sort(window.begin(), window.end());
        const size_t n = window.size();
        const uint64_t expected = std::clamp<uint64_t>(window[n - 1 - n / 100] + SpinTail::MARGIN_US, SpinTail::MIN_US,
                                                       SpinTail::MAX_US);
        ASSERT_EQ(tail.us(), expected) << "after " << n << " of " << seen.size();
    }
}

// Each length of sleep has its own tail: the late wake-ups of long sleeps make a long wait
// spin longer, never a short one; a sleep belongs to the doubling of the wait left. No length
// spins longer than all sleeps together would have it spin, so that one whose late wake-ups
// stopped it sleeping learns again once the other sleeps wake on time.
TEST(SpinTailTest, EachLengthOfSleepHasItsOwnTail) {
    const struct {
        uint64_t left_us;
        int cls;
    } classes[] = {{0, 0},    {127, 0},  {128, 1},  {255, 1},  {256, 2},   {495, 2},     {511, 2},
                   {512, 3},  {990, 3},  {1000, 3}, {1024, 4}, {4000, 5},  {8191, 6},    {8192, 7},
                   {14000, 7}, {30000, 7}, {UINT64_MAX, SpinTails::CLASSES - 1}};
    for (const auto& c : classes) EXPECT_EQ(SpinTails::class_of(c.left_us), c.cls) << c.left_us;

    SpinTails tails;
    EXPECT_EQ(tails.us(4000), SpinTail::FIRST_US) << "nothing measured yet";
    for (int i = 0; i < 300; ++i) {
        tails.note(495, 25);
        tails.note(14000, 140);
    }
    EXPECT_EQ(tails.us(400), 25 + SpinTail::MARGIN_US);
    EXPECT_EQ(tails.us(9000), 140 + SpinTail::MARGIN_US);
    EXPECT_EQ(tails.us(4000), 140 + SpinTail::MARGIN_US) << "a length not measured yet: as all sleeps";

    // A spell of late wake-ups of 1 ms waits: their tail outgrows them, and they spin whole,
    // measuring nothing more; once the other sleeps wake on time again, they sleep again.
    for (int i = 0; i < 10; ++i) tails.note(990, 1500);
    EXPECT_GE(tails.us(990), 990u);
    for (int i = 0; i < SpinTail::WINDOW; ++i) tails.note(14000, 60);
    EXPECT_EQ(tails.us(990), 60 + SpinTail::MARGIN_US) << "never longer than that of all sleeps";
    EXPECT_EQ(tails.us(400), 25 + SpinTail::MARGIN_US);
}

// Every wait runs the checkpoint hook (where the process room acts on a signal) at its start,
// and a real-time wait at its end too; none runs once the hook is taken away.
TEST_F(ClockTest, WaitsRunTheCheckpointHook) {
    static int calls;
    calls = 0;
    clock_set_checkpoint_hook([] { ++calls; });
    delay_ms(3);
    delay_us_host(5);
    EXPECT_EQ(calls, 2);
    clock_init(ClockMode::real);
    delay_ms(1);
    delay_us_host(50);
    EXPECT_EQ(calls, 6);
    clock_set_checkpoint_hook(nullptr);
    delay_ms(1);
    EXPECT_EQ(calls, 6);
    clock_init(ClockMode::fast);
}
