// One program per card, with the built program: two programming runs started together on one
// chip file (one refused, the chip holding exactly the other's image), the commands that
// touch the card refused during a run, the screens and a command against each other, and a
// command run from the screens' DOS shell whose fuses the next R reads. The runs that must
// overlap go in real time; the rest in virtual time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_content.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

// A 512-byte binary image: word w of the first `words` words, the rest blank.
std::string image_of(uint8_t w, int words) {
    std::string s(512, '\0');
    for (int a = 0; a < words; ++a) s[static_cast<size_t>(a)] = static_cast<char>(w);
    return s;
}

void spit(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

std::string chip_words(const fs::path& chip) {
    std::string s = file_content(chip);
    for (char& c : s) c = static_cast<char>(c & 0x0F);
    return s;
}

// The lock file's content, with its line end: "PID\n" while a program holds it.
std::string lock_content(const fs::path& folder) {
    if (!fs::exists(folder)) return "";
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("bprom-sim-", 0) == 0) return file_content(e.path());
    return "";
}

bool wait_until(const std::function<bool()>& cond, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CardLockRuns : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/bprom-lock-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        chip = dir / "socket.chip";
        locks = dir / "locks";
        fs::create_directory(locks);
        spit(chip, std::string(512, '\0'));
    }
    void TearDown() override {
        for (pid_t p : started) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // bprom ARGS in dir, in real or virtual time, standard error into err_name; its pid.
    pid_t start(const std::vector<std::string>& args, const std::string& err_name, bool real_time) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(126);
            // On a busy machine a sleep that wakes late stretches a pulse past what the chip
            // takes; where the test may, the program gets real-time scheduling, as the real
            // card's runs take it, so that the lock is what is tested, not the machine's load.
            sched_param fifo{};
            fifo.sched_priority = 5;
            if (real_time) sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo);
            const int err = ::open((dir / err_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            const std::string chip_env = "BPROM_SIM_CHIP=" + chip.string(), lock_env = "BPROM_LOCK_DIR=" + locks.string(),
                              data = "XDG_DATA_HOME=" + dir.string(),
                              speed = std::string("BPROM_SPEED=") + (real_time ? "real" : "fast");
            const char* env[] = {"PATH=/usr/bin:/bin", chip_env.c_str(), lock_env.c_str(), data.c_str(), speed.c_str(),
                                 nullptr};
            std::vector<const char*> argv{BPROM_BINARY};
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            ::execve(BPROM_BINARY, const_cast<char* const*>(argv.data()), const_cast<char* const*>(env));
            _exit(127);
        }
        started.push_back(pid);
        return pid;
    }
    // Its exit status (128 + n for a signal n).
    int finish(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int run(const std::vector<std::string>& args, const std::string& err_name) {
        return finish(start(args, err_name, false));
    }
    std::string err(const std::string& name) { return file_content(dir / name); }
    std::string in_use_by(pid_t pid) const {
        return "bprom: the simulated card of chip file " + chip.string() + " is in use (process " + std::to_string(pid) +
               ")\n";
    }
    // Started in real time, and holding the card once this returns.
    pid_t program_holding_the_card(const std::string& image) {
        const pid_t pid = start({"program", "--no-verify", image}, "holder.err", true);
        EXPECT_TRUE(wait_until([&] { return lock_content(locks) == std::to_string(pid) + "\n"; })) << err("holder.err");
        return pid;
    }

    fs::path dir, chip, locks;
    std::vector<pid_t> started;
};

// Real time is the point: the two runs overlap for a whole read of the chip.
TEST_F(CardLockRuns, TwoProgramsStartedTogetherOneRefusedTheChipHoldingTheOthersImage) {
    // Each image wants intact what the other blows: two runs at once un-blew each other's fuses.
    spit(dir / "a.bin", image_of(0x5, 4));
    spit(dir / "b.bin", image_of(0xA, 4));
    const pid_t a = start({"program", "--no-verify", "a.bin"}, "a.err", true);
    const pid_t b = start({"program", "--no-verify", "b.bin"}, "b.err", true);
    const int code_a = finish(a), code_b = finish(b);
    ASSERT_TRUE((code_a == 0 && code_b == 3) || (code_a == 3 && code_b == 0))
        << "a: " << code_a << " " << err("a.err") << "b: " << code_b << " " << err("b.err");
    const bool a_won = code_a == 0;
    EXPECT_EQ(err(a_won ? "b.err" : "a.err"), in_use_by(a_won ? a : b));
    EXPECT_EQ(chip_words(chip), a_won ? image_of(0x5, 4) : image_of(0xA, 4));
    EXPECT_EQ(lock_content(locks), "") << "the winner let the lock go, its id cleared";
}

// Programs started together with no chip file yet: the first to make it wins, the others open
// what it made, whole; so each either runs or is refused as the card's user, never with a chip
// file that another was still making. Round after round, for the overlaps a busy machine gives.
TEST_F(CardLockRuns, ProgramsStartedTogetherWithoutAChipFileEachRunOrAreRefusedAsInUse) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(chip);
        std::vector<pid_t> pids;
        for (int i = 0; i < 4; ++i) pids.push_back(start({"blank", "-q"}, "blank" + std::to_string(i) + ".err", false));
        for (size_t i = 0; i < pids.size(); ++i) {
            const int code = finish(pids[i]);
            const std::string said = err("blank" + std::to_string(i) + ".err");
            EXPECT_TRUE(code == 0 || code == 3) << code << " " << said;
            EXPECT_TRUE(said.empty() || said.find(" is in use (") != std::string::npos) << said;
        }
        EXPECT_EQ(file_content(chip), std::string(512, '\0'));
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().rfind(".bprom-", 0), 0u) << "a temporary left: " << e.path();
    }
}

TEST_F(CardLockRuns, CommandsThatTouchTheCardAreRefusedDuringARunAndCheckIsNot) {
    spit(dir / "a.bin", image_of(0xF, 512));
    const pid_t holder = program_holding_the_card("a.bin");
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{"read", "out.bin"}}, {{"verify", "a.bin"}}, {{"blank"}}, {{"program", "a.bin"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(run(c.args, "c.err"), 3);
        EXPECT_EQ(err("c.err"), in_use_by(holder));
    }
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << "no half-programmed snapshot";
    EXPECT_EQ(run({"check", "a.bin"}, "c.err"), 0) << err("c.err");

    // Stopped by a signal, the holder lets the card go with it.
    ASSERT_EQ(::kill(holder, SIGTERM), 0);
    EXPECT_EQ(finish(holder), 128 + SIGTERM);
    EXPECT_EQ(run({"read", "out.bin"}, "c.err"), 0) << err("c.err");
}

// ---- The screens -----------------------------------------------------------------------------

class CardLockScreens : public CardLockRuns {
protected:
    void SetUp() override {
        CardLockRuns::SetUp();
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        // The screens and the commands on one chip file and one lock folder.
        chip = tmux.dir() / "socket.chip";
        locks = tmux.lock_dir();
        spit(chip, std::string(512, '\0'));
        tmux.setenv("COMSPEC", "/bin/sh");
        tmux.setenv("PS1", "sh$ ");
        tmux.unsetenv("ENV");
    }
    void start_at_menu() {
        ASSERT_TRUE(tmux.start_bprom());
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    }
    void open_dos_shell() {
        tmux.type("1");
        ASSERT_TRUE(tmux.wait_for_text(1, 2, "sh$ ")) << tmux.dump();
    }
    TmuxSession tmux;
};

TEST_F(CardLockScreens, ScreensHoldTheCardAgainstACommandToTheirEnd) {
    start_at_menu();
    EXPECT_EQ(run({"blank"}, "c.err"), 3);
    EXPECT_EQ(err("c.err"), in_use_by(tmux.program_pid()));
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit().code, 0);
    EXPECT_EQ(run({"blank"}, "c.err"), 0) << err("c.err");
}

TEST_F(CardLockScreens, CommandHoldingTheCardEndsTheScreensWithTheLineAfterThem) {
    spit(dir / "a.bin", image_of(0xF, 512));
    const pid_t holder = program_holding_the_card((dir / "a.bin").string());
    ASSERT_TRUE(tmux.start_bprom());
    const TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 1);
    EXPECT_TRUE(end.tty_same);
    EXPECT_EQ(tmux.lines_before_exit(), in_use_by(holder));
    ::kill(holder, SIGTERM);
    EXPECT_EQ(finish(holder), 128 + SIGTERM);
}

// The command typed in the screens' DOS shell gets the card, and the screens read its fuses.
TEST_F(CardLockScreens, CommandFromTheDosShellProgramsTheChipAndTheNextReadSeesIt) {
    const std::string image = image_of(0x7, 16);   // checksum 16 x 7 = 0070
    spit(tmux.dir() / "a.bin", image);
    start_at_menu();
    open_dos_shell();
    tmux.type(std::string(BPROM_BINARY) + " program -q a.bin; echo $? > rc; exit");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 1, "Universal   Programmer")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    EXPECT_EQ(file_content(tmux.dir() / "rc"), "0\n");
    EXPECT_EQ(chip_words(chip), image);

    tmux.type("R");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to start (Y/Even/Odd/<CR>)? ")) << tmux.dump();
    tmux.type("Y");
    ASSERT_TRUE(tmux.wait_for_text(42, 15, " OK !")) << tmux.dump();
    EXPECT_EQ(tmux.text(42, 8, 25), "       Check Sum  :  0070");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit().code, 0);
}

// A command left running when the shell ends: the screens wait for the card with one line,
// come back once it is free, and a termination signal still ends them while they wait.
TEST_F(CardLockScreens, ScreensWaitForACommandLeftRunningAndASignalStillEndsThem) {
    spit(tmux.dir() / "a.bin", image_of(0xF, 512));
    start_at_menu();
    const std::string wait_for_holder =
        "while [ ! -s \"$(ls " + locks.string() + "/bprom-sim-*.lock)\" ]; do sleep 0.01; done; exit";
    const std::string left_running = "BPROM_SPEED=real " + std::string(BPROM_BINARY) + " program a.bin 2>>bg.err & ";
    const std::string note = "bprom: waiting for the simulated card of chip file " + chip.string() + ": in use by process ";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        open_dos_shell();
        tmux.type(left_running + wait_for_holder);
        tmux.key("Enter");
        ASSERT_TRUE(tmux.wait_for_text_anywhere("bprom: waiting for the simulated card")) << tmux.dump();
        const std::string held = lock_content(locks);
        ASSERT_FALSE(held.empty());
        const pid_t holder = std::stoi(held);
        if (round == 0) {
            ::kill(holder, SIGTERM);
            ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
            EXPECT_EQ(lock_content(locks), std::to_string(tmux.program_pid()) + "\n") << "the screens hold it again";
        } else {
            ASSERT_EQ(::kill(tmux.program_pid(), SIGTERM), 0);
            const TermExit end = tmux.wait_for_exit();
            ASSERT_TRUE(end.ended) << tmux.dump();
            EXPECT_EQ(end.code, 128 + SIGTERM);
            EXPECT_TRUE(end.tty_same);
            const std::string shown = tmux.lines_before_exit();
            EXPECT_NE(shown.find(note + std::to_string(holder) + "\n"), std::string::npos) << shown;
            ::kill(holder, SIGTERM);
        }
    }
}

}  // namespace
