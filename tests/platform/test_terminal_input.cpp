// Keys into the terminal backend through a pipe, dated by a stand-in clock: each byte keeps
// the time it came, also when the program reads it much later.
#include <fcntl.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/console_terminal.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"

namespace {

// Moves on by 1 ms at every look, so that a wait for the rest of a sequence always ends.
uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now++; }

class TerminalInput : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LINES", "25", 1);
        setenv("COLUMNS", "80", 1);
        unsetenv("ESCDELAY");
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        key_fd = keys[1];
        in = fdopen(keys[0], "r");
        out = std::fopen("/dev/null", "w");
        fake_now = 1000;
        terminal_console_set_clock(fake_clock);
        console_reset();
        terminal = make_terminal_console_on(out, in, "xterm-256color");
        ASSERT_NE(terminal, nullptr);
        console_install(terminal);
    }
    void TearDown() override {
        console_install(nullptr);
        delete terminal;
        terminal_console_set_clock(nullptr);
        if (key_fd >= 0) close(key_fd);
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        console_reset();
    }
    // The operator types bytes at the stand-in time `at`; the program is busy in a wait,
    // which takes keys in as they come.
    void typed_during_a_wait(uint64_t at, const std::string& bytes) {
        fake_now = at;
        ASSERT_EQ(write(key_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        con_idle();
    }
    std::vector<int> codes(int n) {
        std::vector<int> got;
        for (int i = 0; i < n; ++i) got.push_back(con_getch());
        return got;
    }

    int key_fd = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;
    ConsoleBackend* terminal = nullptr;
};

// Esc, then V half a second later, typed during a run, read when the run is over: two keys.
TEST_F(TerminalInput, KeysTypedAheadKeepTheirOwnTiming) {
    typed_during_a_wait(1000, "\x1b");
    typed_during_a_wait(1500, "v");
    fake_now = 9000;
    EXPECT_EQ(codes(2), (std::vector<int>{27, 'v'}));
    // Typed together, the same bytes are Alt-V.
    typed_during_a_wait(10000, "\x1bv");
    fake_now = 20000;
    EXPECT_EQ(codes(2), (std::vector<int>{0, 47}));
}

// A poll for a waiting key sees a lone Esc once its delay has passed since it came, however
// recently the program looked at the keyboard.
TEST_F(TerminalInput, PollSeesALoneEscOnceItsDelayHasPassed) {
    EXPECT_FALSE(con_kbhit());
    typed_during_a_wait(1000, "\x1b");
    fake_now = 1030;
    ASSERT_TRUE(con_kbhit());
    EXPECT_EQ(con_getch(), 27);
    EXPECT_FALSE(con_kbhit());
}

// A sequence sent in one write is one key at once, and typed-ahead keys come in their order.
TEST_F(TerminalInput, SequencesAndOrderSurviveTheWait) {
    typed_during_a_wait(1000, "a\x1b[A");
    typed_during_a_wait(1100, "\x1bOP");
    typed_during_a_wait(1200, "\r");
    fake_now = 1300;
    ASSERT_TRUE(con_kbhit());
    EXPECT_EQ(codes(6), (std::vector<int>{'a', 0, 72, 0, 59, 13}));
    EXPECT_FALSE(con_kbhit());
}

[[noreturn]] void throw_exit(int code) { throw ProgramExit{code}; }

// The terminal goes away under the program (its other end closed: reads fail with EIO, or
// give the end of input): the program ends as on a hang-up, with 129, instead of waiting for
// keys that cannot come.
TEST(TerminalGone, AReadErrorOrTheEndOfInputIsAHangUp) {
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    for (bool eio : {true, false}) {
        SCOPED_TRACE(eio ? "the pseudo-terminal's other end closed" : "the end of input");
        int master = -1, slave = -1, keys[2] = {-1, -1};
        FILE *in = nullptr, *out = nullptr;
        if (eio) {
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            in = fdopen(dup(slave), "r");
            out = fdopen(slave, "w");
        } else {
            ASSERT_EQ(pipe(keys), 0);
            in = fdopen(keys[0], "r");
            out = std::tmpfile();   // the screen goes nowhere a test looks
        }
        signals_reset();
        program_exit_set_handler(throw_exit);
        console_reset();
        ConsoleBackend* terminal = make_terminal_console_on(out, in, "xterm-256color");
        ASSERT_NE(terminal, nullptr);
        console_install(terminal);
        if (eio) close(master);
        else close(keys[1]);
        int code = -1;
        try {
            con_getch();
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 128 + SIGHUP);
        console_install(nullptr);
        delete terminal;
        program_exit_set_handler(nullptr);
        signals_reset();
        std::fclose(in);
        std::fclose(out);
        console_reset();
    }
}

}  // namespace
