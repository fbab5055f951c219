// Keys as the operator types them while the program reads none (a run, a message's pause, the
// dump's wait): each keeps its own timing, so a lone Esc is Esc and a key half a second later
// is a key of its own. The built program in a real terminal (tmux).
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TypedAhead : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    void start_at_menu(const std::string& speed) {
        tmux.setenv("BPROM_SPEED", speed);
        ASSERT_TRUE(tmux.start_bprom("tmux-256color"));
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ", 30000)) << tmux.dump();
    }
    int rows_starting(const std::string& prefix) {
        int n = 0;
        for (const auto& row : tmux.rows()) n += row.rfind(prefix, 0) == 0;
        return n;
    }
    // The monitor waits at a fresh prompt: the last row with text is "==" alone.
    bool at_prompt() {
        const auto rows = tmux.rows();
        for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
            const std::string line = r->substr(0, r->find_last_not_of(' ') + 1);
            if (!line.empty()) return line == "==";
        }
        return false;
    }

    void escape_then_v_half_a_second_later() {
        tmux.key("Escape");
        sleep_ms(500);
        tmux.type("V");
    }
    void leave_the_verify_prompt_and_quit() {
        tmux.key("Enter");
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
        tmux.type("q");
        EXPECT_EQ(tmux.wait_for_exit(30000).code, 0);
    }

    TmuxSession tmux;
};

struct DumpCase {
    const char* name;
    const char* speed;
    int esc_after_ms;   // after the Enter of the command; -1: typed ahead with the command itself
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class DumpStop : public TypedAhead, public ::testing::WithParamInterface<DumpCase> {};

// One Esc stops D 0,1FF before its first line, wherever in the dump's wait it comes; the
// monitor start stays on the first line not shown, so a plain D shows 00000 to 0007F.
TEST_P(DumpStop, OneEscStopsTheDump) {
    start_at_menu(GetParam().speed);
    tmux.type("4");
    ASSERT_TRUE(tmux.wait_until([&] { return at_prompt(); })) << tmux.dump();
    tmux.type("D 0,1FF");
    if (GetParam().esc_after_ms < 0) {
        tmux.type("\r\x1b");
    } else {
        tmux.key("Enter");
        sleep_ms(GetParam().esc_after_ms);
        tmux.key("Escape");
    }
    ASSERT_TRUE(tmux.wait_until([&] { return rows_starting("Press <ESC> to terminate display") == 1 && at_prompt(); }))
        << tmux.dump();
    EXPECT_EQ(rows_starting("00000  "), 0) << tmux.dump();
    EXPECT_EQ(rows_starting("001F0  "), 0) << tmux.dump();

    tmux.type("D");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return rows_starting("00070  ") == 1 && at_prompt(); })) << tmux.dump();
    EXPECT_EQ(rows_starting("00000  "), 1);
    EXPECT_EQ(rows_starting("00080  "), 0) << tmux.dump();
    tmux.type("Q");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit(30000).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, DumpStop,
                         ::testing::Values(DumpCase{"TypedWithTheCommand", "fast", -1},
                                           DumpCase{"EarlyInTheWait", "real", 100},
                                           DumpCase{"LateInTheWait", "real", 350}),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc, then V half a second later, typed during a read run: when the run is over, Esc leaves
// the read prompt and V opens the verify panel (together they would be Alt-V, which the
// prompt drops).
TEST_F(TypedAhead, KeysTypedDuringARunKeepTheirTiming) {
    start_at_menu("real");
    tmux.type("R");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to start (Y/Even/Odd/<CR>)? ")) << tmux.dump();
    tmux.type("Y");
    ASSERT_TRUE(tmux.wait_for_text(42, 14, "Reading now... ")) << tmux.dump();
    sleep_ms(300);
    escape_then_v_half_a_second_later();
    // A read of the 512 words takes about 16 s in real time.
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to verify (Y/Even/Odd/<CR>)? ", 60000)) << tmux.dump();
    leave_the_verify_prompt_and_quit();
}

// The same keys typed while a message holds the screen for the operator to read.
TEST_F(TypedAhead, KeysTypedDuringAMessagesPauseKeepTheirTiming) {
    start_at_menu("fast");
    tmux.type("3");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "File name: ")) << tmux.dump();
    tmux.type("OUT.BIN\r\r1000\r");
    ASSERT_TRUE(tmux.wait_for_text(42, 16, "Range beyond buffer end !")) << tmux.dump();
    escape_then_v_half_a_second_later();
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to verify (Y/Even/Odd/<CR>)? ")) << tmux.dump();
    leave_the_verify_prompt_and_quit();
}

}  // namespace
