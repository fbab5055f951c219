// The command interpreter: which program, its arguments, the terminal hand-over, what the
// child inherits.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/dos/interpreter.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

class InterpreterTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        log = tmp / "argv.log";
        // Records its arguments, one a line, then what else it was asked to note.
        script = tmp / "recorder";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << "'\n"
                                 "if [ -n \"$CHECK_FD\" ] && [ -e /proc/$$/fd/$CHECK_FD ]; then echo fd-open >> '"
                              << log.string() << "'; fi\n"
                                 "grep SigIgn /proc/$$/status >> '" << log.string() << "'\n"
                                 "exit 3\n";
        fs::permissions(script, fs::perms::owner_all);
        interpreter_set_program(script.string());
    }
    void TearDown() override {
        unsetenv("CHECK_FD");
        BpromTest::TearDown();
    }
    std::vector<std::string> logged() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    fs::path log, script;
};

TEST_F(InterpreterTest, InteractiveWithNoArgumentsAndTheTerminalHandedOver) {
    EXPECT_EQ(run_interpreter(""), 3);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], script.string());
    EXPECT_EQ(console.suspends, 1);
    EXPECT_EQ(console.resumes, 1);
}

TEST_F(InterpreterTest, CommandLineGoesAsOneArgumentAfterDashC) {
    const std::string line = "copy \"a b.hex\" 'c' ; echo $HOME `x` \\";
    EXPECT_EQ(run_interpreter(line), 3);
    const auto lines = logged();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "-c");
    EXPECT_EQ(lines[2], line);
}

// Which program the configuration names is its own test; here: none named is /bin/sh.
TEST_F(InterpreterTest, NoProgramNamedRunsBinSh) {
    interpreter_set_program("");
    EXPECT_EQ(run_interpreter("exit 7"), 7);
    EXPECT_EQ(run_interpreter("kill -TERM $$"), 128 + SIGTERM);
}

TEST_F(InterpreterTest, ABareNameIsLookedUpInTheSearchPath) {
    const std::string path = (tmp / "nothing-here").string() + ":" + tmp.string();
    interpreter_set_program("recorder");
    interpreter_set_search_path(path);
    EXPECT_EQ(run_interpreter(""), 3);
    EXPECT_EQ(logged().at(0), script.string());   // found in the second folder
    interpreter_set_search_path("/nowhere");
    EXPECT_EQ(run_interpreter(""), -1);
}

TEST_F(InterpreterTest, AFailureToStartReturnsQuietly) {
    interpreter_set_program((tmp / "no-such-shell").string());
    EXPECT_EQ(run_interpreter(""), -1);
    EXPECT_EQ(console.suspends, 1);
    EXPECT_EQ(console.resumes, 1);   // the screen is taken back even so
    std::ofstream(tmp / "not-executable") << "#!/bin/sh\n";
    interpreter_set_program((tmp / "not-executable").string());
    EXPECT_EQ(run_interpreter("true"), -1);
}

TEST_F(InterpreterTest, ChildGetsNoOpenFilesAndDefaultSignals) {
    std::set<std::string> before;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) before.insert(e.path().filename());
    DosFile* f = dos_open("C:\\HELD.BIN", "wb");
    ASSERT_NE(f, nullptr);
    std::string held;
    for (auto& e : fs::directory_iterator("/proc/self/fd"))
        if (!before.count(e.path().filename())) held = e.path().filename();
    ASSERT_FALSE(held.empty());
    setenv("CHECK_FD", held.c_str(), 1);

    // SIGXFSZ as the program has it (ignored, so that a file-size limit fails a write): the
    // interpreter and what it runs get the default back, as from a shell.
    struct sigaction ign {}, old_pipe {}, old_xfsz {}, old_int {}, after_int {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    sigaction(SIGXFSZ, &ign, &old_xfsz);
    sigaction(SIGINT, nullptr, &old_int);
    // The DOS shell, and the monitor's command line with its output on the screen.
    for (int (*run)(const std::string&) : {run_interpreter, run_interpreter_on_screen}) {
        EXPECT_EQ(run(""), 3);
        sigaction(SIGINT, nullptr, &after_int);
        EXPECT_EQ(after_int.sa_handler, old_int.sa_handler);   // ours is back after the child

        const auto lines = logged();
        ASSERT_EQ(lines.size(), 2u);   // no "fd-open" line
        // Signals 32 and up are the C library's own (it refuses to change them), and may come
        // ignored from whatever started the tests: only the classic signals are ours to reset.
        ASSERT_EQ(lines[1].rfind("SigIgn:\t", 0), 0u) << lines[1];
        const unsigned long long ignored = std::stoull(lines[1].substr(8), nullptr, 16);
        EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << lines[1];
    }
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    dos_close(f);
}
