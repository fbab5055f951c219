#include "platform/clock.h"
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
