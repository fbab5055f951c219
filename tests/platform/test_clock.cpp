#include <vector>

#include "platform/clock.h"
#include "platform/spin_tail.h"
#include "support/fixture.h"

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

// The spin at the end of a wait follows how late the sleeps woke: the second latest of the
// recent ones plus a margin, within its bounds.
TEST(SpinTailTest, FollowsTheLateWakeUps) {
    struct Case {
        const char* name;
        std::vector<uint64_t> late_us;
        uint64_t tail_us;
    };
    std::vector<uint64_t> busy_then_quiet(2, 400);
    busy_then_quiet.insert(busy_then_quiet.end(), SpinTail::WINDOW - 1, 10);
    std::vector<uint64_t> quiet_then_busy(SpinTail::WINDOW, 10);
    quiet_then_busy.insert(quiet_then_busy.end(), {300, 250});
    const Case cases[] = {
        {"nothing measured yet", {}, SpinTail::FIRST_US},
        {"steady wake-ups", std::vector<uint64_t>(20, 40), 40 + SpinTail::MARGIN_US},
        {"one stray late wake-up", {40, 40, 900, 40, 40}, 40 + SpinTail::MARGIN_US},
        {"two late wake-ups", {40, 900, 40, 700, 40}, 700 + SpinTail::MARGIN_US},
        {"late ones age out", busy_then_quiet, 10 + SpinTail::MARGIN_US},
        {"a busy spell counts at once", quiet_then_busy, 250 + SpinTail::MARGIN_US},
        {"never below the least", std::vector<uint64_t>(10, 0), SpinTail::MIN_US},
        {"never above the most", std::vector<uint64_t>(10, 50000), SpinTail::MAX_US},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinTail tail;
        for (uint64_t late : c.late_us) tail.note(late);
        EXPECT_EQ(tail.us(), c.tail_us);
    }
}
