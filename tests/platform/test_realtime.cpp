// The choice of real-time scheduling for device runs on real hardware, with stand-ins for
// the system calls: what each set of privileges gets, and what a run switches.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/realtime.h"

namespace {

struct Outcomes {
    bool fifo_privileged = true;   // the first switch, made with the privileges
    bool fifo_later = true;        // every later one
    bool raise_rtprio = true;
    bool lock = true;
};
Outcomes outcome;
std::string calls;
int fifo_calls = 0;

// The priority limit is logged with its value, so 10 gives "rtprio 10, "; any other resource is
// logged as memlock. Each entry ends in a comma and a space, and so do the expected strings.
int fake_raise_limit(int resource, uint64_t at_least) {
    calls += resource == RLIMIT_RTPRIO ? "rtprio " + std::to_string(at_least) + ", " : "memlock, ";
    return resource == RLIMIT_RTPRIO && !outcome.raise_rtprio ? -1 : 0;
}
int fake_set_fifo(bool on) {
    calls += on ? "fifo, " : "other, ";
    // The counter takes in switches both ways, so the switch back to ordinary scheduling already
    // counts as a later one. With {true, false, true, true} the first fifo succeeds and the
    // "other" after it fails, which leaves the grant held.
    const bool ok = fifo_calls++ == 0 ? outcome.fifo_privileged : outcome.fifo_later;
    return ok ? 0 : -1;
}
int fake_lock_memory(bool on) {
    calls += on ? "lock, " : "unlock, ";
    return !on || outcome.lock ? 0 : -1;
}
constexpr RealtimeCalls FAKE = {fake_raise_limit, fake_set_fifo, fake_lock_memory};

class RealtimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        realtime_set_calls(&FAKE);
        start_afresh();
    }
    // Also called between the cases of one test: without the counter back at 0, the next case's
    // first switch would take fifo_later. The outcome is not touched here, so each test sets its
    // own.
    void start_afresh() {
        realtime_reset();
        clock_spin_short_waits(0);
        calls.clear();
        fifo_calls = 0;
    }
    void TearDown() override {
        realtime_reset();
        realtime_set_calls(nullptr);
        clock_spin_short_waits(0);
    }
    // What preparing, then one run, calls; and the spin policy seen inside the run.
    struct Seen {
        bool granted;
        std::string why_not, prepare, begin, end;
        unsigned spin_in_run, spin_after;
        RealtimeGrant grant;
    };
    // Clearing the log after each stage leaves prepare, begin and end with only their own calls.
    // The spin policy is read before the run ends, as ending it can set it back.
    Seen one_run(const Outcomes& o) {
        outcome = o;
        Seen s;
        s.granted = realtime_prepare(s.why_not);
        s.grant = realtime_grant();
        s.prepare = calls;
        calls.clear();
        realtime_run_begin();
        s.begin = calls;
        s.spin_in_run = clock_spin_short_waits_ms();
        calls.clear();
        realtime_run_end();
        s.end = calls;
        s.spin_after = clock_spin_short_waits_ms();
        return s;
    }
};

TEST_F(RealtimeTest, EachSetOfPrivilegesGetsItsForm) {
    struct Case {
        const char* name;
        Outcomes o;
        RealtimeGrant grant;
        std::string prepare, begin, end;
        unsigned spin_in_run, spin_after;
    };
    // After a refused rtprio limit no switch back is tried: the log stops at "rtprio 10, " and a
    // run only locks and unlocks memory. With no grant, the 10 ms of spinning stay on after the
    // run too.
    const Case cases[] = {
        {"root: limits raised, a switch for each run", {true, true, true, true}, RealtimeGrant::per_run,
         "fifo, memlock, rtprio 10, other, ", "lock, fifo, ", "other, unlock, ", 0, 0},
        {"CAP_SYS_NICE alone: held from the start", {true, true, false, true}, RealtimeGrant::held,
         "fifo, memlock, rtprio 10, ", "lock, ", "unlock, ", 0, 0},
        {"no privilege: short waits spin", {false, false, false, true}, RealtimeGrant::none, "fifo, ", "", "", 10, 10},
        {"no way back to ordinary scheduling: held", {true, false, true, true}, RealtimeGrant::held,
         "fifo, memlock, rtprio 10, other, ", "lock, ", "unlock, ", 0, 0},
        {"memory that cannot be locked is not unlocked", {true, true, true, false}, RealtimeGrant::per_run,
         "fifo, memlock, rtprio 10, other, ", "lock, fifo, ", "other, ", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        const Seen s = one_run(c.o);
        EXPECT_EQ(s.granted, c.grant != RealtimeGrant::none);
        EXPECT_EQ(s.grant, c.grant);
        EXPECT_EQ(s.prepare, c.prepare);
        EXPECT_EQ(s.begin, c.begin);
        EXPECT_EQ(s.end, c.end);
        EXPECT_EQ(s.spin_in_run, c.spin_in_run);
        EXPECT_EQ(s.spin_after, c.spin_after);
        EXPECT_EQ(s.why_not.empty(), s.granted) << s.why_not;
    }
}

// Per run, a switch that fails when the run starts leaves that run with spinning short
// waits, and the next run tries again.
TEST_F(RealtimeTest, FailedSwitchSpinsThatRunOnly) {
    outcome = {true, true, true, true};
    std::string why_not;
    ASSERT_TRUE(realtime_prepare(why_not));
    ASSERT_EQ(realtime_grant(), RealtimeGrant::per_run);
    // Changed only after preparing: had it been false before, the switch back would have failed
    // and the grant would be held, with no switch at the start of a run.
    outcome.fifo_later = false;
    realtime_run_begin();
    EXPECT_EQ(clock_spin_short_waits_ms(), 10u);
    realtime_run_end();
    // Unlike with no grant at all, the spinning ends with the run.
    EXPECT_EQ(clock_spin_short_waits_ms(), 0u);
    outcome.fifo_later = true;
    calls.clear();
    realtime_run_begin();
    EXPECT_EQ(calls, "lock, fifo, ");
    EXPECT_EQ(clock_spin_short_waits_ms(), 0u);
    realtime_run_end();
}

TEST_F(RealtimeTest, RefusalSaysWhatIsNeeded) {
    outcome = {false, false, false, false};
    std::string why_not;
    EXPECT_FALSE(realtime_prepare(why_not));
    EXPECT_NE(why_not.find("CAP_SYS_NICE"), std::string::npos) << why_not;
    EXPECT_NE(why_not.find("root"), std::string::npos) << why_not;
    EXPECT_EQ(why_not.find('\n'), std::string::npos) << "one line";
}

}  // namespace
