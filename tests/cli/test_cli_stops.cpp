// What stops a command's run with the socket powered down: the signals that would end it
// without a word, a job-control stop (held to the end of the word, then a stop for real and a
// power-up again after SIGCONT), a fault the card reports, and the pulse watchdog, which
// measures every programming pulse.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "platform/pc/port_log.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "support/file_content.h"
#include "support/file_size_limit.h"
#include "support/register_replay.h"
#include "support/special_files.h"
#include "support/stopped_child.h"

namespace {

class CliStops : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        std::vector<uint8_t> words(512, 0);
        for (int a = 0; a < 8; ++a) words[a] = 0x0F;   // 32 fuses in words 000-007
        image = words;
        put("image.bin", binary(image));
    }
    // The disposition a signal has now.
    static void (*handler_of(int sig))(int) {
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        return now.sa_handler;
    }
    // A program run from a blank chip, for a child process, that sig comes to in the 7th train
    // (word 001, bit 2); its port log into log, its standard error into err.
    std::function<int()> program_stopped_by(int sig, const std::string& log, const std::string& err) {
        set_chip(std::vector<uint8_t>(512, 0));
        std::filesystem::remove(log);
        return [this, sig, log, err] {
            std::string error;
            if (!port_log_open(log, error)) return 90;
            RaiseAt trigger(sig, 7, true);
            port_log_attach(&trigger);
            const CliResult r = cli({"program", "--no-verify", "image.bin"});
            port_log_close();
            std::ofstream(err) << r.err;
            return r.code;
        };
    }
    std::vector<uint8_t> image;
};

}  // namespace

// While the socket is powered the signals that would end the program without a word (or with
// a core file) stop the run as SIGINT does: socket down, the line naming the signal and the
// word, exit 128 + n. Outside a run each has its default again.
TEST_F(CliStops, SignalsThatWouldEndTheRunSilentlyStopItAsInterruptDoes) {
    const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
    // What each has outside a run: the default, or a sanitizer's handler for the faults.
    const int others[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGSEGV, SIGBUS, SIGABRT};
    std::map<int, void (*)(int)> before;
    for (int sig : others) before[sig] = handler_of(sig);
    for (int sig : signals) {
        SCOPED_TRACE(signal_name(sig));
        signals_reset();
        RaiseAt trigger(sig, 40, false);   // the enable line low for the 40th word
        port_log_attach(&trigger);
        const CliResult r = cli({"read", "out.bin"});
        port_log_detach(&trigger);
        EXPECT_EQ(r.code, 128 + sig);
        EXPECT_EQ(r.err, std::string("bprom: read stopped by ") + signal_name(sig) +
                             " at word 027 in pass 1 of 2; the socket is powered down\n");
        EXPECT_FALSE(std::filesystem::exists(work / "out.bin"));
        expect_socket_down();
        EXPECT_FALSE(signal_holding());
        EXPECT_EQ(handler_of(sig), SIG_DFL);
    }
    // The job-control stops and the faults are the program's own only while it is powered.
    for (int sig : others) EXPECT_EQ(handler_of(sig), before[sig]) << sig;
}

// A stop says in which phase of the run it came, and what the chip got: before the first
// pulse, that no fuse was blown. The enable line goes low once a word read and twice a train.
TEST_F(CliStops, AStopSaysInWhichPhaseItCame) {
    const int FIRST_READ = 512, TRAINS = 32 * 2;   // the image's 32 fuses
    const std::string DOWN = "; the socket is powered down", STAY = DOWN + "; the fuses blown so far stay blown";
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* faults;
        int nth;
        bool pulses;
        std::string says;
    } cases[] = {
        {"read, the first pass", {"read", "out.bin"}, "", 40, false, "read stopped by SIGINT at word 027 in pass 1 of 2" + DOWN},
        {"read, the second pass", {"read", "out.bin"}, "", 512 + 40, false,
         "read stopped by SIGINT at word 027 in pass 2 of 2" + DOWN},
        {"verify", {"verify", "image.bin"}, "", 40, false, "verify stopped by SIGINT at word 027" + DOWN},
        {"verify, the pass at 4.5 V", {"verify", "--margins", "image.bin"}, "", 512 + 40, false,
         "verify stopped by SIGINT at word 027 in the pass at 4.5 V" + DOWN},
        {"blank", {"blank"}, "", 40, false, "blank check stopped by SIGINT at word 027" + DOWN},
        {"program, the first read", {"program", "image.bin"}, "", 40, false,
         "program stopped by SIGINT at word 027 during the first read; no fuse was blown" + DOWN},
        {"program, a pulse", {"program", "image.bin"}, "", 7, true, "program stopped by SIGINT at word 001 while programming" + STAY},
        {"program, the verify at 4.5 V", {"program", "image.bin"}, "", FIRST_READ + TRAINS + 40, false,
         "program stopped by SIGINT at word 027 during the verify at 4.5 V" + STAY},
        {"program, the verify at 5.5 V", {"program", "image.bin"}, "", FIRST_READ + TRAINS + 512 + 40, false,
         "program stopped by SIGINT at word 027 during the verify at 5.5 V" + STAY},
        {"program, the nominal verify", {"program", "--no-margins", "image.bin"}, "", FIRST_READ + TRAINS + 40, false,
         "program stopped by SIGINT at word 027 during the verify" + STAY},
        {"program, a fuse pulsed again", {"program", "image.bin"}, "weak=000.0@4.5", 33, true,
         "program stopped by SIGINT at word 000 while pulsing again the fuses the margin verify found intact" + STAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(std::vector<uint8_t>(512, 0));
        plant(c.faults);
        signals_reset();
        RaiseAt trigger(SIGINT, c.nth, c.pulses);
        port_log_attach(&trigger);
        const CliResult r = cli(c.args);
        port_log_detach(&trigger);
        EXPECT_EQ(r.code, 128 + SIGINT);
        EXPECT_EQ(r.err, "bprom: " + c.says + "\n");
        expect_socket_down();
    }
}

// A job-control stop in the middle of a word waits for its end: the socket goes down, the
// process stops for real, and after SIGCONT the socket comes up again and the run goes on
// with the next word, to the end. Seen from outside, in a child process, through its port log.
TEST_F(CliStops, AJobControlStopWaitsForTheEndOfTheWordAndTheRunGoesOnAfterIt) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(signal_name(sig));
        const std::string log = (tmp / "ports.log").string(), err = (tmp / "err").string();
        StoppedChild child(program_stopped_by(sig, log, err));
        ASSERT_TRUE(child.stopped()) << child.exit_code() << file_content(err);
        EXPECT_EQ(child.stop_signal(), sig);
        // Stopped: the word's four fuses were blown, not one train cut short, and the socket is down.
        const std::string at_stop = file_content(log);
        EXPECT_TRUE(socket_left_down(replay_card_registers(at_stop))) << at_stop.substr(at_stop.size() - 400);
        int blown = 0;
        for (size_t at = 0; (at = at_stop.find(" sim fuse blown at ", at)) != std::string::npos; ++at) ++blown;
        EXPECT_EQ(blown, 8);
        EXPECT_EQ(find_power_up(at_stop, at_stop.rfind(" sim fuse blown at 001 bit 3")), std::string::npos);

        EXPECT_EQ(child.resume(), 0);
        const std::string after = file_content(log);
        EXPECT_NE(find_power_up(after, at_stop.size()), std::string::npos) << "powered up again after SIGCONT";
        EXPECT_EQ(after.find(" sim fault"), std::string::npos);
        EXPECT_EQ(file_content(err), std::string("bprom: program stopped by ") + signal_name(sig) +
                                         " at word 001 while programming; the socket is powered down\n"
                                         "bprom: program going on at word 002\n"
                                         "bprom: programmed image.bin into the MH74S571: 32 fuses blown in 8 words; 32 pulses given, "
                                         "the longest 4.0 ms\n");
        std::string chip = file_content(chip_file);   // as the child left it
        for (char& b : chip) b = static_cast<char>(b & 0x0F);
        EXPECT_EQ(chip, binary(image));
    }
}

// A signal that ends the run and comes while a job-control stop holds it is acted on at
// SIGCONT, before the socket is powered again: the socket stays down, the one line names the
// word where the run ended, and nothing more is blown.
TEST_F(CliStops, ASignalThatEndsTheRunWhileItIsStoppedEndsItAtContinueWithTheSocketDown) {
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(signal_name(sig));
        const std::string log = (tmp / "ports.log").string(), err = (tmp / "err").string();
        StoppedChild child(program_stopped_by(SIGTSTP, log, err));
        ASSERT_TRUE(child.stopped()) << child.exit_code() << file_content(err);
        const std::string at_stop = file_content(log);
        const std::string chip_at_stop = file_content(chip_file);
        child.send(sig);
        EXPECT_EQ(child.resume(), 128 + sig);
        const std::string after = file_content(log);
        EXPECT_EQ(find_power_up(after, at_stop.size()), std::string::npos) << "not powered up again";
        EXPECT_TRUE(socket_left_down(replay_card_registers(after)));
        EXPECT_EQ(file_content(chip_file), chip_at_stop);
        EXPECT_EQ(file_content(err),
                  std::string("bprom: program stopped by SIGTSTP at word 001 while programming; the socket is powered down\n"
                              "bprom: program stopped by ") +
                      signal_name(sig) +
                      " at word 001 while programming; the socket is powered down; the fuses blown so far stay blown\n");
    }
}

// Every programming pulse is measured: one longer than the train's 4 ms by more than 1 ms is a
// warning (kept with -q, at most --max-errors of them, then a count); one longer than 10 ms
// stops the run at once with the socket down, exit 3, before the next pulse, the watchdog's
// line before the simulated chip's stress.
TEST_F(CliStops, EveryPulseMeasuredAndOneTooLongStopsTheRun) {
    const std::string STRESS =
        "bprom: the card reported a fault: device stressed: /CE low for more than 10 ms with pin 28 above 6 V\n"
        "bprom: the chip was held too long at the programming voltage and should not be used in production\n";
    const struct {
        const char* what;
        const char* faults;
        std::vector<std::string> extra;
        int code;
        int pulses;
        std::string err;
    } cases[] = {
        {"on time", "", {}, 0, 32,
         "bprom: programmed image.bin into the MH74S571: 32 fuses blown in 8 words; 32 pulses given, the longest 4.0 ms\n"},
        {"1 ms late: within the slack", "late=3@1", {}, 0, 32,
         "bprom: programmed image.bin into the MH74S571: 32 fuses blown in 8 words; 32 pulses given, the longest 5.0 ms\n"},
        {"2 ms late: a warning", "late=3@2", {}, 0, 32,
         "bprom: 000: bit 2 pulse lasted 6.0 ms\n"
         "bprom: 1 of 32 pulses lasted longer than 5.0 ms (the train asks for 4.0 ms)\n"
         "bprom: programmed image.bin into the MH74S571: 32 fuses blown in 8 words; 32 pulses given, the longest 6.0 ms\n"},
        {"warnings kept with -q", "late=3@2,late=9@5", {"-q"}, 0, 32,
         "bprom: 000: bit 2 pulse lasted 6.0 ms\nbprom: 002: bit 0 pulse lasted 9.0 ms\n"
         "bprom: 2 of 32 pulses lasted longer than 5.0 ms (the train asks for 4.0 ms)\n"},
        {"at most --max-errors listed", "late=3@2,late=9@5,late=20@3", {"--max-errors=2", "-q"}, 0, 32,
         "bprom: 000: bit 2 pulse lasted 6.0 ms\nbprom: 002: bit 0 pulse lasted 9.0 ms\n"
         "bprom: 3 of 32 pulses lasted longer than 5.0 ms (the train asks for 4.0 ms)\n"},
        {"past 10 ms: stopped at once", "late=6@7", {}, 3, 6,
         "bprom: 001: bit 1 pulse lasted 11.0 ms, longer than the 10 ms the chip can take\n"
         "bprom: program stopped at word 001 while programming, by the pulse watchdog; the socket is powered down; the fuses "
         "blown so far stay blown\n" +
             STRESS},
        {"exactly 10 ms of wait and the writes around it", "late=1@6", {"-q"}, 3, 1,
         "bprom: 000: bit 0 pulse lasted 10.008 ms, longer than the 10 ms the chip can take\n"
         "bprom: program stopped at word 000 while programming, by the pulse watchdog; the socket is powered down; the fuses "
         "blown so far stay blown\n" +
             STRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(std::vector<uint8_t>(512, 0));
        plant(c.faults);
        ports().clear();
        std::vector<std::string> args = {"program", "--no-verify", "image.bin"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(pulses(), c.pulses);
        expect_socket_down();
        signals_reset();
    }
}

// A fault the card reports is a hardware fault: the run stops at the word it is at with the
// socket down, exit 3, naming the fault; read leaves no file.
TEST_F(CliStops, AFaultOfTheCardStopsEveryCommandsRun) {
    const struct {
        std::vector<std::string> args;
        const char* doing;
        const char* at;     // the phase, where the command has more than one
        const char* tail;   // what the run leaves
    } cases[] = {
        {{"read", "out.bin"}, "read", " in pass 1 of 2,", "the socket is powered down"},
        {{"verify", "image.bin"}, "verify", "", "the socket is powered down"},
        {{"blank"}, "blank check", "", "the socket is powered down"},
        {{"program", "image.bin"}, "program", " during the first read,", "no fuse was blown; the socket is powered down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doing);
        port_bus_clear_fault();
        ActAt trigger(40, false, [] { port_bus_report_fault("fault: device stressed: as a test"); });
        port_log_attach(&trigger);
        const CliResult r = cli(c.args);
        port_log_detach(&trigger);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, std::string("bprom: ") + c.doing + " stopped at word 027" + c.at +
                             " by a fault of the card: device stressed: as a test; " + c.tail + "\n");
        EXPECT_FALSE(std::filesystem::exists(work / "out.bin"));
        expect_socket_down();
    }
}

// A blown fuse the chip file cannot keep (a file-size limit) is a fault, not "all words
// verify": the run stops after that pulse.
TEST_F(CliStops, AChipFileThatTakesNoFuseStopsTheRun) {
    std::vector<uint8_t> words(512, 0);
    words[0x100] = 0x3;
    put("high.bin", binary(words));
    std::vector<std::string> err;
    {
        const FileSizeLimit limit(256);   // the chip file's words from 100 on, not the messages
        ASSERT_TRUE(limit.in_force());
        const CliResult r = cli({"program", "high.bin"});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "bprom: program stopped at word 100 while programming, by a fault of the card: the chip file " +
                             chip_file.string() +
                             " could not be written; the socket is powered down; the fuses blown so far stay blown\n");
    }
    EXPECT_EQ(pulses(), 1);
    expect_socket_down();
}

// While the socket is down a termination signal ends a command as it ends any tool, with
// 128 + n: one that comes while a file is read, whose read no signal breaks (a regular file's
// never is), ends it after the piece it came in, before anything of the file is said or the
// card is touched.
TEST_F(CliStops, ASignalWhileAFileIsReadEndsTheCommand) {
    const std::string big = std::string(3 << 16, '\x05');   // three pieces of the reading
    put("big.bin", big);
    const std::vector<std::string> commands[] = {
        {"check", "big.bin"}, {"check", "-"}, {"map", "big.bin"}, {"verify", "big.bin"}, {"program", "big.bin"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        signals_reset();
        ports().clear();
        std::raise(SIGTERM);   // noted, as it is when it comes while the file is read
        const CliResult r = cli(args, big);
        EXPECT_EQ(r.code, 128 + SIGTERM);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "bprom: stopped by SIGTERM\n");
        EXPECT_TRUE(ports().accesses().empty());
    }
    EXPECT_EQ(chip_words(), std::vector<uint8_t>(512, 0));

    // From a pipe: the signal comes after the first piece, and the command ends before the rest.
    signals_reset();
    ASSERT_TRUE(make_fifo(work / "pipe"));
    std::thread writer([this] {
        const int fd = open((work / "pipe").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string piece(1 << 16, '\x05');
        const bool whole = write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        if (whole) std::raise(SIGINT);
        // Half a piece, which the pipe holds whether or not the command reads it.
        const ssize_t rest = write(fd, piece.data(), piece.size() / 2);
        (void)rest;
        close(fd);
    });
    const CliResult piped = cli({"check", "pipe"});
    writer.join();
    EXPECT_EQ(piped.code, 128 + SIGINT);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "bprom: stopped by SIGINT\n");
}
