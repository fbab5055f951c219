#include <string>
#include <vector>

#include "card/timing.h"
#include "platform/pc/ports.h"
#include "support/fixture.h"

namespace {
// The count loaded by one delay_us: the two bytes written to 0x42 after the 0xB0 command.
int loaded_count(const std::vector<std::string>& acc) {
    int lo = -1;
    for (size_t i = 0; i < acc.size(); ++i) {
        if (acc[i] != "out 43 B0") continue;
        for (size_t j = i + 1; j < acc.size(); ++j) {
            if (acc[j].rfind("out 42 ", 0) != 0) continue;
            const int v = std::stoi(acc[j].substr(7), nullptr, 16);
            if (lo < 0) {
                lo = v;
            } else {
                return lo | v << 8;
            }
        }
    }
    return -1;
}

int polls(const std::vector<std::string>& acc) {
    int n = 0;
    for (const std::string& a : acc) n += a == "out 43 80";
    return n;
}
}  // namespace

class TimingTest : public BpromTest {};

TEST_F(TimingTest, WaitFollowsItsStepsOnTheTimerPorts) {
    delay_us(10);
    const auto acc = ports().timer_accesses();
    ASSERT_GE(acc.size(), 9u + 5 + 5);
    const std::vector<std::string> start = {"irq off",    "in 61 00",  "out 61 01", "out 43 B0", "in 61 01",
                                            "out 42 0B", "in 61 01",  "out 42 00", "irq restore"};
    EXPECT_EQ(std::vector<std::string>(acc.begin(), acc.begin() + 9), start);
    // Polls of five accesses each; the last one sees bit 7 of the high byte.
    for (size_t i = 9; i + 5 < acc.size(); i += 5) {
        EXPECT_EQ(acc[i], "out 43 80");
        EXPECT_EQ(acc[i + 1], "in 61 01");
        EXPECT_EQ(acc[i + 2].substr(0, 6), "in 42 ");
        EXPECT_EQ(acc[i + 3], "in 61 01");
        EXPECT_EQ(acc[i + 4].substr(0, 6), "in 42 ");
    }
    const std::vector<std::string> end = {"in 42 FF", "irq off", "out 43 B6", "in 61 01", "out 61 00", "irq restore"};
    EXPECT_EQ(std::vector<std::string>(acc.end() - 6, acc.end()), end);
    EXPECT_EQ(ports().accesses().size(), acc.size());   // nothing but the timer and the flag
}

TEST_F(TimingTest, LoadedCountsAndWaitLengths) {
    struct Case {
        uint16_t n;
        int count;
        uint64_t min_us, max_us;   // virtual time of the whole call
    };
    const Case cases[] = {
        {10, 11, 10, 30},
        {500, 590, 495, 515},
        {1000, 1180, 990, 1015},
        {27769, 32767, 27462, 27490},   // the longest wait still waits its full length
        {27770, 32768, 0, 30},          // bit 15 set from the start: one poll
        {0, 0, 0, 25},                  // 0 wraps to 0xFFFF at the first step
        {55539, 0, 0, 25},              // the count's truncation wraps to small values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        ports().clear();
        const uint64_t t0 = clock_now_us();
        delay_us(c.n);
        const uint64_t took = clock_now_us() - t0;
        const auto acc = ports().timer_accesses();
        EXPECT_EQ(loaded_count(acc), c.count);
        EXPECT_GE(took, c.min_us);
        EXPECT_LE(took, c.max_us);
        if (c.n == 27770) {
            EXPECT_EQ(polls(acc), 1);
        }
    }
}

TEST_F(TimingTest, Port61AndTheInterruptFlagAreLeftAsFound) {
    for (uint8_t before : {uint8_t{0xFC}, uint8_t{0x03}, uint8_t{0x4A}}) {
        port_out(0x61, before);
        delay_us(10);
        EXPECT_EQ(port_in(0x61), before & 0xFC) << int(before);
    }
    EXPECT_TRUE(irq_enabled());
    const bool saved = irq_save_and_mask();
    delay_us(10);
    EXPECT_FALSE(irq_enabled());
    irq_restore(saved);
    EXPECT_TRUE(irq_enabled());
}

TEST_F(TimingTest, NoCardTimerEndsAtTheFirstPoll) {
    port_bus_install(nullptr);   // reads give 0xFF
    ports().clear();
    delay_us(1000);
    EXPECT_EQ(polls(ports().accesses()), 1);
}
