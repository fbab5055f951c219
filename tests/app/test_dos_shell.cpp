// The DOS shell (key 1) and quit (key Q) through the whole main program.
#include <filesystem>
#include <fstream>

#include "app/main_program.h"
#include "app/settings.h"
#include "card/card_registers.h"
#include "platform/dos/dos.h"
#include "platform/dos/interpreter.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {
// Notes what the screen showed when the terminal was handed to the interpreter.
class ShellConsole : public HeadlessConsole {
public:
    // The screen is copied here because main_program draws its own screen again before a test's
    // next callback can look at it.
    void suspend() override {
        HeadlessConsole::suspend();
        first_row = screen_row(1);
        second_row = screen_row(2);
        attr_first = screen_attr(1, 1);
        attr_last = screen_attr(80, 25);
        last_row = screen_row(25);
    }
    std::string first_row, second_row, last_row;
    // No attribute is -1, so the checks for 0x07 fail if suspend was never called.
    int attr_first = -1, attr_last = -1;
};
}  // namespace

class DosShellTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        // This follows the base SetUp so that shell_console is the console left installed when the
        // test starts.
        console_install(&shell_console);
        log = tmp / "shell.log";
        script = tmp / "fake-shell";
        // The script starts the log afresh with "ran" and appends each argument in brackets, so
        // arguments a and b would give "ran [a] [b]".
        std::ofstream(script) << "#!/bin/sh\nprintf 'ran' > '" << log.string()
                              << "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" << log.string() << "'; done\n";
        // A file written through ofstream has no execute permission, and the script must be
        // started as a program.
        fs::permissions(script, fs::perms::owner_all);
        interpreter_set_program(script.string());
    }
    void TearDown() override {
        BpromTest::TearDown();
    }
    // Gives the first line of the log, or an empty string when the script has not run and there is
    // no file to open.
    std::string logged() const {
        std::ifstream in(log);
        std::string s;
        std::getline(in, s);
        return s;
    }
    ShellConsole shell_console;
    fs::path log, script;
};

TEST_F(DosShellTest, KeyOneRunsTheInterpreterInteractivelyThenRedraws) {
    shell_console.keys({'1'});
    shell_console.then([&] {
        EXPECT_EQ(logged(), "ran");   // no arguments at all
        EXPECT_EQ(shell_console.suspends, 1);
        EXPECT_EQ(shell_console.resumes, 1);
        // The message has 38 characters, so 42 blanks make up the full row of 80.
        EXPECT_EQ(shell_console.first_row, std::string("Type EXIT to return to Programmer menu") + std::string(42, ' '));
        EXPECT_EQ(shell_console.second_row, std::string(80, ' '));
        EXPECT_EQ(shell_console.last_row, std::string(80, ' '));
        EXPECT_EQ(shell_console.attr_first, 0x07);
        EXPECT_EQ(shell_console.attr_last, 0x07);
        // Back: the main screen in full, waiting at the prompt.
        EXPECT_EQ(screen_text(1, 1, 22), "Universal   Programmer");
        EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
        EXPECT_EQ(screen_attr(50, 15), 0x7E);
    });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
}

TEST_F(DosShellTest, AnInterpreterThatCannotStartReturnsQuietly) {
    // No file has this name, so the start fails; the console must still be resumed once, without a
    // bell, and the main screen must come back.
    interpreter_set_program((tmp / "missing-shell").string());
    shell_console.keys({'1'});
    shell_console.then([&] {
        EXPECT_EQ(shell_console.resumes, 1);
        EXPECT_EQ(shell_console.bells, 0);
        EXPECT_EQ(screen_text(1, 1, 22), "Universal   Programmer");
        EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
    });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
}

TEST_F(DosShellTest, QuitWritesSettingsHereAndReturnsToTheStartDirectory) {
    const std::string start = dos_getcwd();
    // The q is queued only after the directory and the I/O base have changed, so both changes are
    // in place when the quit writes the settings.
    shell_console.then([&] {
        // Something moved the current directory during the run.
        ASSERT_TRUE(dos_chdir("C:\\"));
        g_card.io_base = 0x240;
        shell_console.keys({'q'});
    });
    int code = -99;
    EXPECT_EQ(run_until_script_ends([&] { code = main_program(); }), -2);
    EXPECT_EQ(code, 0);
    auto bytes = read_host_file((drive_c / settings_file_name()).string());
    // The base 0x240 is stored as its middle digit, 4; the next test reads 2 back as 0x220.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "4\n0\n0\n0\n0\n");
    // The file belongs in the directory that is current at the quit, here C:, and not in the one
    // the program started from.
    EXPECT_FALSE(fs::exists(work / settings_file_name()));
    EXPECT_EQ(dos_getcwd(), start);
    // The current path comes back with symbolic links resolved, so the expected path must be
    // resolved too.
    EXPECT_EQ(fs::current_path(), fs::canonical(work));
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen_row(row), std::string(80, ' ')) << row;
    EXPECT_EQ(screen_attr(1, 1), 0x07);
    EXPECT_EQ(screen_attr(80, 25), 0x07);
}

TEST_F(DosShellTest, StartReadsTheSettingsOfTheStartDirectory) {
    std::ofstream(work / settings_file_name()) << "2\n0\n0\n0\n0\n";
    // An extended key does nothing at the prompt, so the base checked below comes from start-up
    // alone.
    shell_console.keys({key::EXTENDED, key::F1});
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
    EXPECT_EQ(g_card.io_base, 0x220);
}
