/*
 * Raises real signals in the test process and checks how waits and checkpoints act on them. A
 * termination signal is only noted on arrival; the next wait or checkpoint runs the stop hook and
 * ends the script with 128 plus the signal's number. A resize is noted apart from these and ends
 * nothing.
 */
#include <poll.h>

#include <csignal>

#include "platform/pc/clock.h"
#include "platform/process/signals.h"
#include "support/fixture.h"

namespace {

class Signals : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        // Must come before any raise: the default action of SIGTERM, SIGHUP or SIGINT would kill
        // the test process.
        signals_install();
        signals_reset();
    }
    void TearDown() override {
        signals_reset();
        BpromTest::TearDown();
    }
    static bool wake_fd_readable() {
        // The zero timeout makes poll() report the present state without waiting.
        pollfd p{signal_wake_fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
};

int hook_calls = 0;
bool hook_finished = false;
void counting_hook() {
    ++hook_calls;
    delay_ms(10);   // a hook that waits reaches the checkpoint again: it must not start over
    signal_checkpoint();
    // Reached only if the nested checkpoint returns to the hook instead of ending the script
    // there.
    hook_finished = true;
}

TEST_F(Signals, TerminationEndsAtTheNextWaitWithTheStopHookRunOnce) {
    const int sigs[] = {SIGTERM, SIGHUP, SIGINT};
    for (int sig : sigs) {
        SCOPED_TRACE(sig);
        // The first signal is the one kept, so the previous round's must be cleared.
        signals_reset();
        hook_calls = 0;
        hook_finished = false;
        signal_set_stop_hook(counting_hook);
        delay_ms(1);   // nothing pending: an ordinary wait
        EXPECT_EQ(hook_calls, 0);

        std::raise(sig);
        EXPECT_EQ(signal_pending(), sig);
        EXPECT_TRUE(wake_fd_readable()) << "a key wait in poll() must wake";
        int code = run_until_script_ends([] { delay_ms(5); });
        // SIGTERM is 15, so its round expects 143.
        EXPECT_EQ(code, 128 + sig);
        EXPECT_EQ(hook_calls, 1);
        EXPECT_TRUE(hook_finished);
    }
}

TEST_F(Signals, HostWaitsAndPlainCheckpointsActToo) {
    std::raise(SIGTERM);
    EXPECT_EQ(run_until_script_ends([] { delay_us_host(3); }), 128 + SIGTERM);
    signals_reset();
    EXPECT_EQ(run_until_script_ends([] { signal_checkpoint(); }), -2) << "nothing pending: the checkpoint returns";
    std::raise(SIGHUP);
    EXPECT_EQ(run_until_script_ends([] { signal_checkpoint(); }), 128 + SIGHUP);
}

TEST_F(Signals, FirstSignalCounts) {
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    EXPECT_EQ(signal_pending(), SIGHUP);
}

TEST_F(Signals, LostTerminalEndsAsHangup) {
    // No signal is raised here, yet the code is 129, as for a real SIGHUP.
    EXPECT_EQ(run_until_script_ends([] { signal_terminal_lost(); }), 128 + SIGHUP);
}

TEST_F(Signals, ResizeIsTakenOnce) {
    EXPECT_FALSE(signal_take_resize());
    std::raise(SIGWINCH);
    EXPECT_EQ(signal_pending(), 0) << "a resize is no reason to end";
    EXPECT_TRUE(wake_fd_readable());
    EXPECT_TRUE(signal_take_resize());
    EXPECT_FALSE(signal_take_resize());
    signal_drain_wake();
    EXPECT_FALSE(wake_fd_readable());
}

}  // namespace
