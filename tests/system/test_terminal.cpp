// The built program in a real terminal (tmux): what the operator sees, and the terminal
// given back as it was on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/file_content.h"
#include "support/tmux_session.h"

namespace {

// ANSI colour numbers as the terminal gets them (DOS colours with red and blue swapped).
constexpr int BLUE = 4, CYAN = 6, LIGHT_GREY = 7, YELLOW = 11, WHITE = 15;

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }

    // Key 1 and back: the program has read every key sent before, and is still there.
    void through_dos_shell() {
        tmux.type("1");
        ASSERT_TRUE(tmux.wait_for_text(1, 2, "sh$ ")) << tmux.dump();
        tmux.type("exit");
        tmux.key("Enter");
        ASSERT_TRUE(tmux.wait_for_text(1, 1, "Universal   Programmer")) << tmux.dump();
    }

    // Starts bprom and waits for the menu prompt.
    void start_at_menu(const std::string& term = "tmux-256color") {
        tmux.setenv("COMSPEC", "/bin/sh");
        tmux.setenv("SHELL", "/bin/sh");
        tmux.setenv("PS1", "sh$ ");
        tmux.unsetenv("ENV");
        ASSERT_TRUE(tmux.start_bprom(term));
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    }

    TmuxSession tmux;
};

TEST_F(Terminal, MainScreenTextsAndFrames) {
    start_at_menu();
    auto screen = tmux.cells();
    struct Text {
        int col, row;
        const char* text;
    };
    const Text texts[] = {
        {1, 1, "Universal   Programmer"},
        {1, 2, "MODEL: PC Based"},
        {1, 3, "BPROM section V1.00"},
        {1, 4, "-------------  Main Menu  -------------"},
        {1, 5, "1. DOS SHELL"},
        {1, 21, "Q. Quit"},
        {1, 23, "Buffer size      : 512 bytes"},
        {1, 24, "Buffer structure : C:\\BUFF.TMP"},
        {42, 5, "             TARGET ZONE"},
        {72, 8, "COUNTER"},
        {72, 9, " 00000 "},
        // The target zone's frame, the counter box drawn over its lower right corner.
        {41, 4, "┌──"},
        {79, 4, "─┐"},
        {41, 5, "│"},
        {80, 5, "│"},
        {41, 10, "└───"},
        {70, 7, "┌─────────┐"},
        {70, 8, "│"},
        {70, 10, "└─────────┘"},
        {1, 25, "Select function ? "},
    };
    for (const Text& t : texts) {
        std::string expected = t.text;
        size_t len = 0;
        for (unsigned char c : expected) len += (c & 0xC0) != 0x80;
        EXPECT_EQ(TmuxSession::text_of(screen, t.col, t.row, static_cast<int>(len)), expected)
            << "at (" << t.col << "," << t.row << ")\n"
            << tmux.dump();
    }
    // The terminal's cursor stands behind the prompt, as the console's does.
    EXPECT_EQ(tmux.format("#{cursor_x},#{cursor_y} #{cursor_flag}"), "18,24 1");
}

TEST_F(Terminal, ColoursOfTheMainScreen) {
    start_at_menu();
    auto screen = tmux.cells();
    struct Colour {
        int col, row, fg, bg;
        const char* what;
    };
    const Colour colours[] = {
        {1, 1, YELLOW, LIGHT_GREY, "title 0x7E"},
        {45, 1, WHITE, BLUE, "device panel 0x1F"},
        {1, 5, WHITE, CYAN, "menu panel 0x3F"},
        {41, 4, WHITE, BLUE, "target zone frame 0x1F"},
        {1, 25, WHITE, BLUE, "prompt line 0x1F"},
        {17, 25, WHITE, BLUE, "prompt line 0x1F"},
    };
    for (const Colour& c : colours) {
        const TermCell& cell = screen[c.row - 1][c.col - 1];
        EXPECT_EQ(cell.fg, c.fg) << c.what;
        EXPECT_EQ(cell.bg, c.bg) << c.what;
        EXPECT_FALSE(cell.blink) << c.what;
    }
}

// With only eight colours, bold stands in for a bright foreground.
TEST_F(Terminal, EightColourTerminalShowsBrightAsBold) {
    start_at_menu("xterm");
    auto screen = tmux.cells();
    const TermCell& prompt = screen[24][0];
    EXPECT_EQ(prompt.fg, LIGHT_GREY);
    EXPECT_EQ(prompt.bg, BLUE);
    EXPECT_TRUE(prompt.bold);
    const TermCell& title = screen[0][0];
    EXPECT_EQ(title.fg, 3);   // brown, made bright by bold
    EXPECT_EQ(title.bg, LIGHT_GREY);
    EXPECT_TRUE(title.bold);
}

TEST_F(Terminal, QuitGivesTheTerminalBack) {
    start_at_menu();
    tmux.type("q");
    TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same) << "terminal modes changed";
    EXPECT_EQ(tmux.format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "0 1 0 0");
}

TEST_F(Terminal, TooSmallTerminalShowsWhatIsNeededThenTheScreen) {
    ASSERT_TRUE(tmux.start_bprom("tmux-256color", 80, 24));
    const std::string message = "bprom needs a terminal of at least 80 x 25 (this one is 80 x 24)";
    ASSERT_TRUE(tmux.wait_for_text_anywhere(message)) << tmux.dump();
    auto rows = tmux.rows();
    EXPECT_EQ(rows[12].find(message), 8u) << "centred on the middle row\n" << tmux.dump();
    for (const auto& row : rows) EXPECT_EQ(row.find("Universal"), std::string::npos);

    // A key typed while the screen cannot be seen is dropped: this Q does not quit.
    tmux.type("q");
    tmux.resize(70, 30);
    ASSERT_TRUE(tmux.wait_for_text_anywhere("(this one is 70 x 30)")) << tmux.dump();
    // Too narrow for the whole sentence: the short form, whole.
    tmux.resize(40, 20);
    ASSERT_TRUE(tmux.wait_for_text_anywhere("needs 80 x 25, is 40 x 20")) << tmux.dump();

    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    EXPECT_EQ(tmux.text(1, 1, 22), "Universal   Programmer");
    EXPECT_EQ(tmux.text(41, 4, 1), "┌");
    EXPECT_TRUE(tmux.program_alive());

    tmux.type("Q");
    TermExit end = tmux.wait_for_exit();
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same);
}

TEST_F(Terminal, LargerTerminalShowsTheScreenAtTheTopLeft) {
    ASSERT_TRUE(tmux.start_bprom("tmux-256color", 100, 30));
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    EXPECT_EQ(tmux.text(80, 4, 1), "┐");
    EXPECT_EQ(tmux.text(81, 4, 20), std::string(20, ' '));
    EXPECT_EQ(tmux.text(1, 26, 20), std::string(20, ' '));
}

// The DOS shell: the line the program wrote stands above the interpreter's prompt; after
// the interpreter the whole screen comes back.
TEST_F(Terminal, DosShellShowsItsLineAndGivesTheScreenBack) {
    start_at_menu();
    tmux.type("1");
    ASSERT_TRUE(tmux.wait_for_text(1, 2, "sh$ ")) << tmux.dump();
    EXPECT_EQ(tmux.text(1, 1, 38), "Type EXIT to return to Programmer menu");
    tmux.type("echo shell-ran");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 3, "shell-ran")) << tmux.dump();

    // Ctrl-C inside the interpreter is the interpreter's business: it stops the command,
    // and the program is still there afterwards.
    tmux.type("sleep 30");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 4, "sh$ sleep 30")) << tmux.dump();
    tmux.key("C-c");
    tmux.type("echo after-ctrl-c");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_until([&] {
        for (const auto& row : tmux.rows())
            if (row.rfind("after-ctrl-c ", 0) == 0) return true;
        return false;
    })) << tmux.dump();

    tmux.type("exit");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 1, "Universal   Programmer")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    EXPECT_EQ(tmux.text(70, 7, 11), "┌─────────┐");
    for (const auto& row : tmux.rows()) EXPECT_EQ(row.find("shell-ran"), std::string::npos) << tmux.dump();
    EXPECT_EQ(tmux.cells()[24][0].bg, BLUE);

    tmux.type("q");
    TermExit end = tmux.wait_for_exit();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same);
}

// Cursor and function keys reach the program as whole keys: none of their bytes may act as
// a menu key (F2 is ESC O Q, Alt-Q is ESC q).
TEST_F(Terminal, ExtendedKeysLeakNoLetters) {
    start_at_menu();
    for (const char* k : {"F1", "F2", "C-F2", "S-F2", "M-q", "M-Q", "Up", "C-Up", "Home", "End", "PageDown", "Escape"})
        tmux.key(k);
    tmux.type("\x1b[99;1Q");   // a sequence nobody knows, ending in Q
    through_dos_shell();
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit().code, 0) << tmux.dump();
}

struct SignalCase {
    int sig;
    const char* name;
};

class TerminalSignal : public Terminal, public ::testing::WithParamInterface<SignalCase> {
protected:
    // The signal sent at the main menu ends the program by it, with the terminal as it was.
    void ends_by_the_signal_with_the_terminal_back() {
        start_at_menu();
        int pid = tmux.program_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, GetParam().sig), 0);
        TermExit end = tmux.wait_for_exit();
        ASSERT_TRUE(end.ended) << tmux.dump();
        EXPECT_EQ(end.code, 128 + GetParam().sig);
        EXPECT_TRUE(end.tty_same);
        EXPECT_EQ(tmux.format("#{alternate_on} #{cursor_flag}"), "0 1");
    }
};

TEST_P(TerminalSignal, EndsWithTheTerminalRestored) { ends_by_the_signal_with_the_terminal_back(); }

// Every signal that would end the program and can be caught gives the terminal back first.
INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         ::testing::Values(SignalCase{SIGTERM, "TERM"}, SignalCase{SIGHUP, "HUP"},
                                           SignalCase{SIGINT, "INT"}, SignalCase{SIGQUIT, "QUIT"},
                                           SignalCase{SIGUSR1, "USR1"}, SignalCase{SIGUSR2, "USR2"},
                                           SignalCase{SIGALRM, "ALRM"}, SignalCase{SIGVTALRM, "VTALRM"},
                                           SignalCase{SIGPROF, "PROF"}, SignalCase{SIGXCPU, "XCPU"},
                                           SignalCase{SIGPIPE, "PIPE"}, SignalCase{SIGIO, "IO"},
                                           SignalCase{SIGPWR, "PWR"}, SignalCase{SIGRTMIN, "RTMIN"},
                                           SignalCase{SIGRTMAX, "RTMAX"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash gives the terminal back too, and then takes its own course: the default's end
// with the signal's number (the sanitizers' own handlers are left out, so that every build
// ends alike; no core file is written).
class TerminalCrash : public TerminalSignal {};

TEST_P(TerminalCrash, GivesTheTerminalBackAndEndsByTheSignal) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string own = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    tmux.setenv("ASAN_OPTIONS", asan && *asan ? std::string(asan) + ":" + own : own);
    tmux.run_before("ulimit -c 0");
    ends_by_the_signal_with_the_terminal_back();
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalCrash,
                         ::testing::Values(SignalCase{SIGSEGV, "SEGV"}, SignalCase{SIGBUS, "BUS"},
                                           SignalCase{SIGFPE, "FPE"}, SignalCase{SIGILL, "ILL"},
                                           SignalCase{SIGABRT, "ABRT"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C is a key in raw mode, not a signal: the program goes on.
TEST_F(Terminal, CtrlCIsAKey) {
    start_at_menu();
    tmux.key("C-c");
    through_dos_shell();
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit().code, 0);
}

// The terminal goes away under the program: it ends instead of spinning on a dead input.
TEST_F(Terminal, EndsWhenTheTerminalGoesAway) {
    // With the window the wrapper shell goes too, and the kernel sends SIGHUP and SIGCONT to
    // the process group it leaves orphaned. In a sanitizer build LeakSanitizer's check at exit
    // stops the program with ptrace to look at it, and a SIGCONT that comes just then undoes
    // the stop it waits for: it would wait for good. The leak check is the sanitizer's, not a
    // way out of the program's, and every other run of the program keeps it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    tmux.setenv("ASAN_OPTIONS", asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0");
    start_at_menu();
    int pid = tmux.program_pid();
    ASSERT_GT(pid, 0);
    tmux.kill_window();
    EXPECT_TRUE(tmux.wait_until([&] { return !tmux.program_alive(); })) << "bprom still runs";
}

// A session that a test leaves with its program still running (a failed check, say) ends the
// program and waits for it before the terminal goes: no program outlives its test.
TEST(TerminalSession, EndsItsProgramWhenTheTestLeavesIt) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    int pid = -1;
    {
        TmuxSession tmux;
        ASSERT_TRUE(tmux.start_bprom());
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
        pid = tmux.program_pid();
        ASSERT_GT(pid, 0);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 'X';
    EXPECT_TRUE(state == 'Z' || state == 'X') << line;
}

// Without a terminal that can carry the screens the program ends at once, before anything
// goes to the terminal: one line on standard error says what is missing and what is needed,
// and the exit code is 1. (Input that is no terminal, such as /dev/null, would otherwise end
// the run at its first key as a hang-up does.)
TEST(NoUsableTerminal, EndsAtOnceWithOneLine) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    const std::string needed =
        "; the screens need a terminal with cursor addressing (for scripts: bprom read|program|verify|blank|check, "
        "see bprom --help)";
    struct Case {
        const char* what;
        std::string term, prelude, line;
    } cases[] = {
        {"input from /dev/null", "tmux-256color", "exec </dev/null", "standard input is not a terminal"},
        {"output to a file", "tmux-256color", "exec >out", "standard output is not a terminal"},
        {"a dumb terminal", "dumb", "", "the terminal TERM=dumb has no cursor addressing"},
        {"TERM empty", "", "", "TERM is not set"},
        {"TERM unknown", "no-such-terminal", "",
         "the terminal type TERM=no-such-terminal is not known here (no terminfo entry)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxSession tmux;
        if (!c.prelude.empty()) tmux.run_before(c.prelude);
        ASSERT_TRUE(tmux.start_bprom(c.term));
        const TermExit end = tmux.wait_for_exit();
        ASSERT_TRUE(end.ended) << tmux.dump();
        EXPECT_EQ(end.code, 1);
        EXPECT_TRUE(end.tty_same);
        EXPECT_EQ(tmux.format("#{alternate_on} #{cursor_flag}"), "0 1");
        EXPECT_EQ(tmux.lines_before_exit(), "bprom: " + c.line + needed + "\n") << tmux.dump();
        if (c.prelude == "exec >out") {
            EXPECT_EQ(file_content(tmux.dir() / "out"), "") << "nothing on standard output";
        }
    }
}

}  // namespace
