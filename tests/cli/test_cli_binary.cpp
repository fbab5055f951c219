// The built program's command line: exit codes through the process, standard input and output
// through pipes, the environment as the interactive program takes it, the real ports refused
// for an unprivileged user with exit 3, and a signal in the middle of a real-time program run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "buffer/file_writers.h"
#include "support/binary_copy.h"
#include "support/bprom_shell.h"
#include "support/file_content.h"
#include "support/register_replay.h"
#include "support/run_command.h"
#include "support/test_lock_dir.h"

namespace fs = std::filesystem;

namespace {


void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class CliBinary : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/bprom-cli-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        chip = dir / "socket.chip";
    }
    void TearDown() override {
        // A real-time run a failed check left behind would spin at real-time priority for
        // minutes: end it with the test.
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A shell line run in dir with the test's environment; standard error into err.
    struct Run {
        int code;
        std::string out, err;
    };
    Run sh(const std::string& line, const std::string& env = "") {
        const ShellRun r = bprom_shell(dir, chip, line, env);
        return {r.code, r.out, r.err};
    }
    std::string chip_words() {
        std::string s = file_content(chip);
        for (char& c : s) c = static_cast<char>(c & 0x0F);
        return s;
    }
    // The built program in real time in a child, in dir, with its standard error into dir/err,
    // the port log into log. On a busy machine a sleep that wakes late stretches a 4 ms pulse
    // past the chip's 10 ms, and the simulation rightly records stress; where the test may, it
    // gives the program real-time scheduling as the real card's runs take it, so that what is
    // tested is the stop, not the machine's load. own_group: a process group of its own, which
    // the system lets stop, and a core file allowed, so that one would show.
    pid_t start_real_time(const std::vector<std::string>& args, const fs::path& log, bool own_group = false) {
        const pid_t pid = fork();
        if (pid != 0) return child = pid;
        if (own_group) {
            setpgid(0, 0);
            rlimit core{RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_CORE, &core);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        sched_param fifo{};
        fifo.sched_priority = 5;
        sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo);
        const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        const std::string chip_env = "BPROM_SIM_CHIP=" + chip.string(), data = "XDG_DATA_HOME=" + dir.string(),
                          log_env = "BPROM_PORT_LOG=" + log.string(),
                          lock_env = std::string("BPROM_LOCK_DIR=") + test_lock_dir();
        const char* env[] = {"PATH=/usr/bin:/bin", "BPROM_SPEED=real", chip_env.c_str(), data.c_str(), log_env.c_str(),
                             lock_env.c_str(), nullptr};
        std::vector<const char*> argv = {BPROM_BINARY};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execve(BPROM_BINARY, const_cast<char* const*>(argv.data()), const_cast<char* const*>(env));
        _exit(127);
    }
    fs::path dir, chip;
    pid_t child = -1;
};

std::string image() {
    std::string s(512, '\0');
    for (int a = 0; a < 512; ++a) s[a] = static_cast<char>((a * 5 + 3) & 0x0F);
    return s;
}

std::string as(FileFormat f, const std::string& words) {
    return file_text(f, reinterpret_cast<const uint8_t*>(words.data()), words.size(), 0);
}

}  // namespace

TEST_F(CliBinary, StandardInputAndOutputThroughPipes) {
    spit(dir / "image.s19", as(FileFormat::motorola, image()));
    Run r = sh("cat image.s19 | bprom program -");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(chip_words(), image());
    r = sh("bprom read - | od -An -v -tx1 | tr -d ' \\n' | wc -c");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1024\n");   // 512 bytes in hexadecimal
    r = sh("bprom read -q -f ihex - | bprom check -");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("format:   Intel HEX"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("words:    512 of 512 given"), std::string::npos) << r.out;
    r = sh("bprom verify - < image.s19 && bprom read -q out.bin && cmp out.bin socket.chip && echo same");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "same\n");   // the chip has no guarded fuses: its file is its words
    // The interactive program's own outlet stays closed: a command leaves no settings file.
    EXPECT_FALSE(fs::exists(dir / "bprom.DAT"));
}

TEST_F(CliBinary, ExitCodesThroughTheProcess) {
    spit(dir / "image.bin", image());
    spit(dir / "short.chip", "0123456789");
    spit(dir / "bad.hex", ":0100000001FF\n");
    const struct {
        const char* line;
        const char* env;
        int code;
        const char* err;   // a part of standard error
    } cases[] = {
        {"bprom blank", "", 0, "bprom: the MH74S571 is blank\n"},
        {"bprom verify image.bin", "", 1, "bprom: 480 of 512 words differ\n"},
        {"bprom frobnicate", "", 2, "bprom: unknown command 'frobnicate'\nTry 'bprom --help' for more information.\n"},
        {"bprom check bad.hex", "", 2, "bprom: bad.hex:1: checksum error (Intel HEX)\n"},
        {"bprom blank", "BPROM_SPEED=slow", 2, "bprom: BPROM_SPEED must be real or fast\n"},
        {"bprom blank", "BPROM_SIM_CHIP=short.chip", 2, "is 10 bytes; it must be exactly 512 bytes"},
        {"bprom blank", "BPROM_PORT_LOG=no/such/dir/log", 2, "bprom: cannot open the port log no/such/dir/log"},
        {"bprom blank", "BPROM_CARD=none", 3, "bprom: no programmer card answers at I/O base 2E0\n"},
        {"bprom blank", "BPROM_SIM_DIP=200", 3, "bprom: no programmer card answers at I/O base 2E0\n"},
        {"bprom blank --io-base 200", "BPROM_SIM_DIP=200", 0, "bprom: the MH74S571 is blank\n"},
        {"bprom --version", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.line);
        const Run r = sh(c.line, c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The built program's whole help, the configuration's table of variables with it, reads in
// an 80-column terminal; a usage error is two lines, however the help grows.
TEST_F(CliBinary, TheHelpFitsEightyColumnsAndAUsageErrorIsTwoLines) {
    const Run help = sh("bprom --help");
    ASSERT_EQ(help.code, 0);
    std::istringstream lines(help.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_GT(count, 40);
    const Run wrong = sh("bprom prog image.bin");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "bprom: unknown command 'prog' (did you mean 'program'?)\n"
                         "Try 'bprom --help' for more information.\n");
}

// check reads a file only: no simulated chip is made, no port log written, no port taken.
TEST_F(CliBinary, CheckTouchesNoCard) {
    spit(dir / "image.hex", as(FileFormat::intel, image()));
    const Run r = sh("bprom check image.hex", "BPROM_PORT_LOG=ports.log");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(chip));
    EXPECT_FALSE(fs::exists(dir / "ports.log"));
}

TEST_F(CliBinary, ARunLogsItsPortsAndTheSimulationFindsNoFault) {
    spit(dir / "image.bin", image());
    const Run r = sh("bprom program image.bin", "BPROM_PORT_LOG=ports.log");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string log = file_content(dir / "ports.log");
    EXPECT_NE(log.find(" sim fuse blown at 001 bit 3\n"), std::string::npos);
    EXPECT_EQ(log.find(" sim fault"), std::string::npos);
}

// As nobody with no capabilities: the real ports are refused with exit 3, and check, which
// takes no port, works all the same.
TEST_F(CliBinary, RealPortsRefusedForAnUnprivilegedUserWithExitThree) {
    const std::string& binary = binary_for_other_users();
    ASSERT_FALSE(binary.empty());
    spit(dir / "image.hex", as(FileFormat::intel, image()));
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "image.hex", fs::perms::all);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all -- ";
    const std::string env = "env -i PATH=/usr/bin:/bin HOME=/nonexistent BPROM_CARD=ports ";
    CommandResult r = run_command("cd " + shell_quote(dir.string()) + " && " + nobody + env + shell_quote(binary) +
                                  " blank 2>&1 >/dev/null");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("root or the CAP_SYS_RAWIO capability"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = run_command("cd " + shell_quote(dir.string()) + " && " + nobody + env + shell_quote(binary) +
                    " check image.hex 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("words:    512 of 512 given"), std::string::npos) << r.out;
}

// A bad list of planted faults, or a bad seed, ends every face of the program in one line with
// exit 2 before anything starts: no chip file made, no port log opened, not even for check.
TEST_F(CliBinary, BadPlantedFaultsRefusedBeforeAnythingStarts) {
    spit(dir / "image.hex", as(FileFormat::intel, image()));
    const struct {
        const char* line;
        const char* env;
        const char* err;
    } cases[] = {
        {"bprom blank", "BPROM_SIM_FAULTS=bogus", "bprom: BPROM_SIM_FAULTS: 'bogus': not a fault; a fault is "},
        {"bprom check image.hex", "BPROM_SIM_FAULTS='weak=200.1@4.5'",
         "bprom: BPROM_SIM_FAULTS: 'weak=200.1@4.5': the word must be 000 to 1FF (hexadecimal)\n"},
        {"bprom </dev/null", "BPROM_SIM_FAULTS='late=1@5,,'", "bprom: BPROM_SIM_FAULTS: item 2 is empty\n"},
        {"bprom read out.bin", "BPROM_SIM_SEED=x",
         "bprom: BPROM_SIM_SEED must be a whole number from 0 to 18446744073709551615\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Run r = sh(c.line, std::string(c.env) + " BPROM_PORT_LOG=ports.log");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(chip));
        EXPECT_FALSE(fs::exists(dir / "ports.log"));
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

// The faults and the seed reach the simulated chip: a stuck data line makes a blank chip read
// as not blank; a flaky line's reads repeat with their seed and differ with another.
TEST_F(CliBinary, PlantedFaultsAndTheSeedReachTheChip) {
    Run r = sh("bprom blank", "BPROM_SIM_FAULTS=stuck=D0@1");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("512 of 512 words"), std::string::npos) << r.err;
    // One pass each: two would name the words the passes read differently and exit 1.
    r = sh("bprom read -q --passes 1 a.bin && bprom read -q --passes 1 b.bin && "
           "BPROM_SIM_SEED=6 bprom read -q --passes 1 c.bin",
           "BPROM_SIM_FAULTS=' flaky=D1@50 ' BPROM_SIM_SEED=5");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = file_content(dir / "a.bin"), c = file_content(dir / "c.bin");
    ASSERT_EQ(a.size(), 512u);
    EXPECT_EQ(file_content(dir / "b.bin"), a);
    EXPECT_NE(c, a);
    for (const std::string& words : {a, c}) {
        const auto wrong = std::count(words.begin(), words.end(), '\x02');
        EXPECT_EQ(std::count(words.begin(), words.end(), '\0') + wrong, 512) << "only D1 reads wrong";
        EXPECT_GT(wrong, 200);
        EXPECT_LT(wrong, 312);
    }
    EXPECT_EQ(chip_words(), std::string(512, '\0')) << "reading blows nothing";
}

// Faults are planted only in the simulated chip: with the real ports the variable is refused
// before any port is asked for (run as nobody all the same, so that nothing could reach them).
TEST_F(CliBinary, PlantedFaultsRefusedWithTheRealPorts) {
    const std::string& binary = binary_for_other_users();
    ASSERT_FALSE(binary.empty());
    fs::permissions(dir, fs::perms::all);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all -- ";
    const std::string env = "env -i PATH=/usr/bin:/bin HOME=/nonexistent BPROM_CARD=ports BPROM_SIM_FAULTS=stuck=A1@0 ";
    const CommandResult r =
        run_command("cd " + shell_quote(dir.string()) + " && " + nobody + env + shell_quote(binary) + " blank 2>&1");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out,
              "bprom: BPROM_SIM_FAULTS cannot be used with BPROM_CARD=ports: faults are planted in the simulated PROM\n");
}

// A real-time program run stopped by SIGINT once a few fuses are blown: exit 130, the word
// named, the socket powered down as the port log's last register values show, and every fuse
// the simulation blew in the chip file.
TEST_F(CliBinary, SignalInTheMiddleOfProgram) {
    spit(dir / "image.bin", std::string(512, '\x0F'));
    const fs::path log = dir / "ports.log";
    const auto watchdog_ended = [&] { return file_content(dir / "err").find(" by the pulse watchdog;") != std::string::npos; };
    // A machine that holds the run off its processor stretches a pulse: past 5 ms it is a
    // warning line, which may come before the stop's; past 10 ms the watchdog rightly ends the
    // run, and such a try says nothing about the signal and is made again, a few times at most.
    bool stopped_by_the_signal = false;
    for (int attempt = 1; attempt <= 3 && !stopped_by_the_signal; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        fs::remove(chip);
        fs::remove(log);
        const pid_t pid = start_real_time({"program", "image.bin"}, log);
        ASSERT_GE(pid, 0);
        // The first read takes 15.4 s; then wait for two fuses in the chip file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int blown = 0;
        while (std::chrono::steady_clock::now() < deadline && !watchdog_ended()) {
            blown = 0;
            for (char c : file_content(chip)) blown += __builtin_popcount(static_cast<unsigned char>(c) & 0x0F);
            if (blown >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (blown < 2 && watchdog_ended()) {
            waitpid(pid, nullptr, 0);
            child = -1;
            continue;
        }
        ASSERT_GE(blown, 2) << file_content(dir / "err");
        ASSERT_EQ(kill(pid, SIGINT), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        child = -1;
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3 && watchdog_ended()) continue;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        stopped_by_the_signal = true;
    }
    if (!stopped_by_the_signal)
        GTEST_SKIP() << "this machine stretched a pulse past 10 ms in every try, and the pulse watchdog ended the run "
                        "each time as it must; the stop by the signal could not be seen";
    // The stop's line, and besides it only the warnings of pulses the machine stretched.
    const std::string err = file_content(dir / "err");
    std::istringstream said(err);
    int stops = 0;
    for (std::string line; std::getline(said, line);) {
        if (line.rfind("bprom: program stopped by SIGINT at word 00", 0) == 0) {
            ++stops;
            EXPECT_NE(line.find("; the socket is powered down; the fuses blown so far stay blown"), std::string::npos)
                << line;
            continue;
        }
        unsigned word = 0, bit = 0;
        float ms = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "bprom: %x: bit %u pulse lasted %f ms", &word, &bit, &ms), 3) << line;
    }
    EXPECT_EQ(stops, 1) << err;

    // The card's registers as the log leaves them, and the fuses it reports blown.
    std::map<int, int> reg;
    std::map<int, int> fuses;
    std::istringstream lines(file_content(log));
    int selected = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream s(line);
        std::string t, kind, a, b;
        s >> t >> kind >> a >> b;
        if (kind == "out" && a == "2E0") selected = std::stoi(b, nullptr, 16);
        if (kind == "out" && a == "2E2" && selected >= 0) reg[selected] = std::stoi(b, nullptr, 16);
        unsigned address = 0;
        int bit = 0;
        if (kind == "sim" && std::sscanf(line.c_str(), "%*s sim fuse blown at %x bit %d", &address, &bit) == 2)
            fuses[static_cast<int>(address)] |= 1 << bit;
        EXPECT_EQ(line.find(" sim fault"), std::string::npos) << line;
    }
    EXPECT_EQ(reg[0xE7], 15);   // DAC_VCC code 0
    EXPECT_EQ(reg[0xE5], 6);    // DAC_VPP code 0
    for (int r = 0xE8; r <= 0xEE; ++r) EXPECT_EQ(reg[r], 0) << std::hex << r;
    for (int r = 0xF0; r <= 0xF6; ++r) EXPECT_EQ(reg[r], 0) << std::hex << r;
    for (int r = 0xE0; r <= 0xE4; ++r) EXPECT_EQ(reg[r], 0xFF) << std::hex << r;
    const std::string words = chip_words();
    ASSERT_EQ(words.size(), 512u);
    for (int a = 0; a < 512; ++a) EXPECT_EQ(words[a], fuses.count(a) ? fuses[a] : 0) << a;
}

// A name of the program's own standard output or error is that stream: written through it as
// "-" is, it appends, keeps what is around it and goes into a pipe.
TEST_F(CliBinary, ANameOfAStandardStreamIsTheStreamItself) {
    const std::string image = as(FileFormat::intel, std::string(512, '\0'));
    Run r = sh("printf 'earlier\\n' > all.txt && bprom read -q -f ihex /dev/stdout >> all.txt && cat all.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "earlier\n" + image);
    r = sh("{ echo header; bprom read -q -f ihex /dev/stdout; echo footer; } > grp.txt && cat grp.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "header\n" + image + "footer\n");
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        r = sh(std::string("bprom read -q -f ihex ") + name + " | bprom check -");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("words:    512 of 512 given"), std::string::npos) << r.out;
    }
    r = sh("bprom read -q -f ihex /dev/stderr");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, image);
    EXPECT_EQ(r.out, "");
    // The map's picture there is the picture alone, as with -: the text map would spoil it.
    spit(dir / "zero.bin", std::string(512, '\0'));
    const std::string svg_start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", svg_end = "</svg>\n";
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(std::string("map --svg ") + name);
        r = sh(std::string("bprom map zero.bin --svg ") + name + " | cat");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(svg_start, 0), 0u) << r.out.substr(0, 80);
        EXPECT_EQ(r.out.find(svg_start, 1), std::string::npos);
        EXPECT_EQ(r.out.size() - r.out.rfind(svg_end), svg_end.size()) << r.out.substr(r.out.size() - 80);
    }
    r = sh("bprom map zero.bin --svg /dev/stderr");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.rfind(svg_start, 0), 0u) << r.err.substr(0, 80);
    EXPECT_EQ(r.out.rfind("MH74S571 zero.bin: 512 x 4, ", 0), 0u) << r.out.substr(0, 80);
}

// Started with its standard descriptors closed, the program never takes their numbers for a
// file of its own: no message lands in the chip file; a command that needs a closed stream
// says so, before the card is touched.
TEST_F(CliBinary, ClosedStandardDescriptorsAreNoFilesOfTheProgram) {
    // Its summary cannot go to a closed standard error: exit 2, as for any output not written.
    Run r = sh("bprom blank <&- >&- 2>&-");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(file_content(chip), std::string(512, '\0'));
    r = sh("bprom blank -q <&- >&- 2>&-");
    EXPECT_EQ(r.code, 0);
    r = sh("bprom blank");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "bprom: the MH74S571 is blank\n");
    // The interactive program, which has no terminal here, refuses: its line goes nowhere.
    r = sh("bprom <&- >&- 2>&-", "TERM=xterm");
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(file_content(chip), std::string(512, '\0'));

    r = sh("bprom read - >&-", "BPROM_PORT_LOG=ports.log");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: (standard output) is closed: nothing was read\n");
    EXPECT_EQ(file_content(dir / "ports.log"), "");
    r = sh("bprom read /dev/stdout >&-");   // the same stream by its name
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: /dev/stdout: standard output is closed: nothing was read\n");
    spit(dir / "image.bin", image());
    for (const char* command : {"check", "program"}) {
        SCOPED_TRACE(command);
        r = sh(std::string("bprom ") + command + " - <&-");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "bprom: (standard input) is closed: nothing to read\n");
    }
    EXPECT_EQ(file_content(chip), std::string(512, '\0'));
}

// Output that could not be written whole, on standard output, on standard error or into the
// command's output file, is trouble as diff and cmp have it: one line where it can still be
// said and exit 2, whatever the command found (a verify's differences lost are no answer), for
// --help and --version and a usage error too. A file-size limit stands for the full disk: a
// file it cuts short at once or part of the way is the same. What is said goes to the pipe of
// standard output, which no limit cuts short.
TEST_F(CliBinary, WriteErrorsOnStandardOutput) {
    spit(dir / "image.hex", as(FileFormat::intel, image()));
    spit(chip, std::string(512, '\0'));   // there before the limit, which would keep it from being made
    spit(dir / "run.log", "{\"command\":\"blank\",\"result\":\"ok\"}\n");
    const std::string too_large = "bprom: (standard output): cannot write: File too large\n",
                      differ = "bprom: 480 of 512 words differ\n";
    const struct {
        const char* line;
        int blocks;   // of 512 bytes, the limit of every file the line writes
        std::optional<std::string> said;   // on standard output's pipe; none: not looked at (the differences)
    } cases[] = {
        {"bprom check image.hex 2>&1 > out.txt", 0, too_large},
        {"bprom --help 2>&1 > out.txt", 0, too_large},
        {"bprom --version 2>&1 > out.txt", 0, too_large},
        {"bprom verify -q --max-errors 0 image.hex 2>&1 > out.txt", 0, differ + too_large},
        {"bprom verify -q --max-errors 0 image.hex 2>&1 > differences.txt", 1, differ + too_large},
        {"bprom read -q - 2>&1 > out.txt", 0, too_large},
        {"bprom read -q -f ihex out.hex 2>&1", 0, "bprom: out.hex: cannot write it whole: File too large; nothing was changed\n"},
        {"bprom tally run.log 2>&1 > out.txt", 0, too_large},
        {"bprom tally --json run.log 2>&1 > out.txt", 0, too_large},
        {"bprom verify -q image.hex 2> err.txt", 0, std::nullopt},
        {"bprom --bogus 2> err.txt", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " under ulimit -f " + std::to_string(c.blocks));
        const Run r = sh("ulimit -f " + std::to_string(c.blocks) + " && " + c.line);
        EXPECT_EQ(r.code, 2);
        if (c.said) {
            EXPECT_EQ(r.out, *c.said);
        }
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(fs::file_size(dir / "differences.txt"), 512u);
    EXPECT_FALSE(fs::exists(dir / "out.hex"));
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".bprom-", 0), 0u);
}

// A reader that goes away before the lines come (as head does once it has its lines) ends the
// command with 128 + SIGPIPE, quietly, as any filter ends: the socket is long down by then, and
// the run's line is in the production log.
TEST_F(CliBinary, AReaderThatGoesAwayEndsTheCommandQuietly) {
    spit(dir / "image.hex", as(FileFormat::intel, image()));
    ASSERT_EQ(mkfifo((dir / "gone").c_str(), 0600), 0);
    for (const char* command : {"read -q -", "verify image.hex"}) {
        SCOPED_TRACE(command);
        fs::remove(dir / "run.log");
        // The reader closes its end, then lets the command start.
        const Run r = sh(std::string("{ read x < gone; bprom ") + command +
                         " --log run.log; echo $? > status; } | { exec <&-; echo > gone; }");
        EXPECT_EQ(file_content(dir / "status"), std::to_string(128 + SIGPIPE) + "\n");
        EXPECT_EQ(r.err, "");
        const std::string log = file_content(dir / "run.log");
        EXPECT_NE(log.find("\"exit\":141,\"result\":\"stopped\""), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    }
    // The same for the summary of logs, and for the serial's last line on a standard error that
    // went away after the run: read's output is whole and no temporary of it is left.
    spit(dir / "tray.log", "{\"command\":\"blank\",\"result\":\"ok\"}\n");
    for (const char* command : {"tally tray.log", "tally --json tray.log", "read -q --serial 0007 out.bin 2>&1"}) {
        SCOPED_TRACE(command);
        const Run r = sh(std::string("{ read x < gone; bprom ") + command + "; echo $? > status; } | { exec <&-; echo > gone; }");
        EXPECT_EQ(file_content(dir / "status"), std::to_string(128 + SIGPIPE) + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(fs::file_size(dir / "out.bin"), 512u);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".bprom-", 0), 0u);
}

// A chip file or a port log named in a folder that does not exist: one line, and the folder
// is not made. The program's own data folder is made when missing.
TEST_F(CliBinary, OnlyTheProgramsOwnFolderIsMade) {
    Run r = sh("bprom blank", "BPROM_SIM_CHIP=no/such/x.chip");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: cannot make the chip file no/such/x.chip: its folder no/such does not exist\n");
    r = sh("bprom blank", "BPROM_PORT_LOG=no/such/ports.log");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: cannot open the port log no/such/ports.log: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "no"));
    r = sh("bprom blank", "BPROM_SIM_CHIP=");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(file_content(dir / "bprom" / "socket.chip"), std::string(512, '\0'));
}

// An endless input is refused as soon as it passes the limit, and read in bounded memory: the
// program runs within a few hundred MiB of address space while it reads past 1 GiB.
TEST_F(CliBinary, AnEndlessInputIsRefusedPastTheLimitInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const fs::path zeros = dir / "zeros";
    ASSERT_EQ(mkfifo(zeros.c_str(), 0600), 0);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    uint64_t written = 0;
    std::thread writer([&] {
        const int fd = open(zeros.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::vector<char> block(1 << 16, '\0');
        for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) written += static_cast<uint64_t>(n);
        close(fd);
    });
    const Run r = sh("ulimit -v 262144 && bprom check - < zeros");
    writer.join();
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: (standard input): cannot read: more than 1 GiB; not an image of a chip\n");
    EXPECT_GT(written, uint64_t{1} << 30);
    EXPECT_LT(written, (uint64_t{1} << 30) + (4u << 20));   // what the reading and the pipe hold past it
}

// A job-control stop in the middle of a real-time program run: the run goes on to the end of
// the word, powers the socket down and stops; the port log read while it is stopped shows the
// socket down after the last fuse, and after SIGCONT a power-up and more fuses; SIGQUIT then
// ends it as SIGINT would, naming the word, with no core file.
//
// A machine that holds the run off its processor for milliseconds stretches a pulse past the
// chip's 10 ms, and the pulse watchdog then rightly ends the run with exit 3: such a try says
// nothing about the stop and is made again, a few times at most.
TEST_F(CliBinary, JobControlStopAndQuitInTheMiddleOfARealTimeRun) {
    // Every fuse to blow, so that the run is still going whenever the test gets to act: on a
    // busy machine the test itself may wait seconds for a processor the run holds.
    const int all_fuses = 512 * 4;
    spit(dir / "image.bin", std::string(512, '\x0F'));
    const fs::path log = dir / "ports.log";
    const auto fuses_in_chip = [&] {
        int blown = 0;
        for (char c : file_content(chip)) blown += __builtin_popcount(static_cast<unsigned char>(c) & 0x0F);
        return blown;
    };
    const auto watchdog_ended = [&] { return file_content(dir / "err").find(" by the pulse watchdog;") != std::string::npos; };
    const auto wait_for_fuses = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fuses_in_chip() < n && !watchdog_ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fuses_in_chip() >= n;
    };
    // The run ended by the watchdog: reaped, and the try is made again.
    const auto stretched = [&](pid_t pid) {
        if (!watchdog_ended()) return false;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        child = -1;
        return true;
    };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        fs::remove(chip);
        fs::remove(log);
        const pid_t pid = start_real_time({"program", "--no-verify", "image.bin"}, log, true);
        ASSERT_GE(pid, 0);
        if (!wait_for_fuses(2) && stretched(pid)) continue;
        ASSERT_GE(fuses_in_chip(), 2) << file_content(dir / "err");
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (WIFEXITED(status) && stretched(pid)) continue;
        ASSERT_TRUE(WIFSTOPPED(status)) << file_content(dir / "err");
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        const std::string at_stop = file_content(log);
        EXPECT_TRUE(socket_left_down(replay_card_registers(at_stop))) << at_stop.substr(at_stop.size() - 600);
        const int blown_at_stop = fuses_in_chip();
        EXPECT_EQ(blown_at_stop % 4, 0) << "the word's fuses all blown before the stop";
        ASSERT_LT(blown_at_stop + 2, all_fuses) << "the run ended before the stop";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(fuses_in_chip(), blown_at_stop) << "nothing blown while stopped";

        ASSERT_EQ(kill(pid, SIGCONT), 0);
        if (!wait_for_fuses(blown_at_stop + 2) && stretched(pid)) continue;
        ASSERT_GE(fuses_in_chip(), blown_at_stop + 2) << file_content(dir / "err");
        ASSERT_EQ(kill(pid, SIGQUIT), 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        child = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the program, not by the signal's core dump";
        if (WEXITSTATUS(status) == 3 && stretched(pid)) continue;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGQUIT);
        const std::string log_text = file_content(log);
        EXPECT_NE(find_power_up(log_text, at_stop.size()), std::string::npos);
        EXPECT_TRUE(socket_left_down(replay_card_registers(log_text)));
        EXPECT_EQ(log_text.find(" sim fault"), std::string::npos);
        const std::string err = file_content(dir / "err");
        const size_t stopped = err.find("bprom: program stopped by SIGTSTP at word 0");
        ASSERT_NE(stopped, std::string::npos) << err;
        EXPECT_NE(err.find("; the socket is powered down\nbprom: program going on at word 0", stopped), std::string::npos)
            << err;
        EXPECT_NE(err.find("bprom: program stopped by SIGQUIT at word 0"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "core"));
        return;
    }
    GTEST_SKIP() << "this machine stretched a pulse past 10 ms in every try, and the pulse watchdog ended the run "
                    "each time as it must; the stop and its continuation could not be seen";
}

// Several programs append to one log at once: every line whole, each parsed by jq.
TEST_F(CliBinary, ProgramsSharingOneLogNeverTearALine) {
    const fs::path log = dir / "shared.log";
    const int programs = 8, runs = 5;
    std::string line;
    for (int n = 0; n < programs; ++n)
        line += "( for r in 1 2 3 4 5; do BPROM_SIM_CHIP=chip" + std::to_string(n) +
                " bprom blank -q --log shared.log >/dev/null; done ) & ";
    line += "wait";
    EXPECT_EQ(sh(line).code, 0);
    const std::string text = file_content(log);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), programs * runs);
    const CommandResult parsed = run_command("jq -c '[.command, .result, .exit]' " + shell_quote(log.string()) + " 2>&1");
    EXPECT_EQ(parsed.code, 0) << parsed.out;
    std::string expected;
    for (int i = 0; i < programs * runs; ++i) expected += "[\"blank\",\"ok\",0]\n";
    EXPECT_EQ(parsed.out, expected);
}

// BPROM_LOG is --log's default for the commands that touch the card; --log wins; check and the
// screens keep no log.
TEST_F(CliBinary, TheLogOfTheEnvironmentAndOfTheOption) {
    spit(dir / "image.bin", image());
    EXPECT_EQ(sh("bprom blank -q", "BPROM_LOG=env.log").code, 0);
    EXPECT_EQ(sh("bprom verify -q image.bin --log=opt.log", "BPROM_LOG=env.log").code, 1);
    EXPECT_EQ(sh("bprom check image.bin", "BPROM_LOG=env.log").code, 0);
    const std::string env_log = file_content(dir / "env.log");
    EXPECT_EQ(std::count(env_log.begin(), env_log.end(), '\n'), 1);
    EXPECT_NE(env_log.find("\"command\":\"blank\""), std::string::npos);
    EXPECT_NE(file_content(dir / "opt.log").find("\"command\":\"verify\""), std::string::npos);
    const Run refused = sh("bprom blank", "BPROM_LOG=" + shell_quote(dir.string()));
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, "bprom: the log " + dir.string() + " is a directory, not a file for a log\n");
}

// Under a file-size limit of nothing (ulimit -f 0) the chip file takes no fuse: program stops
// at the first with exit 3 instead of "all 512 words verify".
TEST_F(CliBinary, AChipFileUnderAFileSizeLimitIsAHardwareFault) {
    spit(dir / "image.bin", image());
    ASSERT_EQ(sh("bprom blank -q").code, 0);   // the chip file made, blank
    const Run r = sh("( ulimit -f 0; bprom program image.bin ) 2>&1 | cat");
    EXPECT_EQ(r.out, "bprom: program stopped at word 000 while programming, by a fault of the card: the chip file " + chip.string() +
                         " could not be written; the socket is powered down; the fuses blown so far stay blown\n");
    EXPECT_EQ(sh("( ulimit -f 0; bprom program image.bin ); echo $?").out.substr(0, 1), "3");
}
