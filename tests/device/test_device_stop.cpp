// A termination signal during a run: the socket is powered down before the program ends.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/socket.h"
#include "platform/pc/clock.h"
#include "platform/pc/port_log.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "support/file_content.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"
#include "support/register_replay.h"
#include "support/stopped_child.h"

namespace {
// Raises sig (SIGTERM unless told) when the card's register `reg` is written with `value` (the
// n-th time).
class RaiseOnWrite : public PortLogSink {
public:
    RaiseOnWrite(uint8_t reg, uint8_t value, int nth, int sig = SIGTERM) : reg_(reg), value_(value), left_(nth), sig_(sig) {}
    void port_event(const PortEvent& e) override {
        if (e.kind != PortEventKind::out) return;
        if (e.port == 0x2E0) {
            selected_ = e.value;
        } else if (e.port == 0x2E2 && selected_ == reg_ && e.value == value_ && left_ > 0 && --left_ == 0) {
            std::raise(sig_);
        }
    }

private:
    uint8_t reg_, value_;
    int left_, sig_;
    int selected_ = -1;
};
}  // namespace

class DeviceStopTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        signals_install();
        signals_reset();
        buffer_resize(selected_type().word_count);
    }
    void TearDown() override {
        signals_reset();
        BpromTest::TearDown();
    }
    void expect_socket_down_and_no_fault() {
        expect_socket_down();
        EXPECT_TRUE(sim().faults().empty());
    }
};

TEST_F(DeviceStopTest, SignalDuringAPulseTrainPowersTheSocketDown) {
    for (uint32_t a = 0; a < static_cast<uint32_t>(selected_type().word_count); ++a) buffer_put(a, 0x0F);
    RaiseOnWrite trigger(0xEB, 0x08, 5);   // pin 28 onto the programming rail in the third train (each train writes EB 08 twice)
    port_log_attach(&trigger);
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_program(); }), 128 + SIGTERM);
    port_log_detach(&trigger);
    expect_socket_down_and_no_fault();
    EXPECT_EQ(sim().fuses_blown().size(), 2u);   // the third pulse never completed
}

TEST_F(DeviceStopTest, SignalDuringReadAndVerifyPowersTheSocketDown) {
    for (void (*op)() : {device_read, device_verify}) {
        signals_reset();
        RaiseOnWrite trigger(0xE3, 0xFE, 40);   // the enable line low, 40th word
        port_log_attach(&trigger);
        console.keys({'y'});
        EXPECT_EQ(run_until_script_ends(op), 128 + SIGTERM);
        port_log_detach(&trigger);
        expect_socket_down_and_no_fault();
    }
}

TEST_F(DeviceStopTest, NoHookIsLeftAfterARun) {
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_read(); }), -1);
    ports().clear();
    std::raise(SIGTERM);
    EXPECT_EQ(run_until_script_ends([] { delay_ms(1); }), 128 + SIGTERM);
    EXPECT_TRUE(ports().registers().empty());   // nothing powered down twice
}

// A job-control stop during a screen's run waits for the end of the word: the socket goes down
// and the terminal is given back while the process is stopped; after SIGCONT the screen is
// drawn again, the socket comes up and the run goes on to " OK !". In a child process, seen
// through its port log.
TEST_F(DeviceStopTest, AJobControlStopDuringARunPowersDownGivesTheTerminalBackAndGoesOn) {
    for (uint32_t a = 0; a < static_cast<uint32_t>(selected_type().word_count); ++a) sim().chip_set(static_cast<int>(a), static_cast<uint8_t>(a & 0x0F));
    const std::string log = (tmp / "ports.log").string(), result = (tmp / "result").string();
    StoppedChild child([&] {
        std::string error;
        if (!port_log_open(log, error)) return 90;
        RaiseOnWrite trigger(0xE3, 0xFE, 40, SIGTSTP);   // the enable line low, 40th word
        port_log_attach(&trigger);
        console.keys({'y'});
        const int code = run_until_script_ends([] { device_read(); });
        port_log_close();
        bool read_right = true;
        for (uint32_t a = 0; a < static_cast<uint32_t>(selected_type().word_count); ++a) {
            uint8_t b = 0;
            read_right = read_right && buffer_get(a, b) && b == (a & 0x0F);
        }
        std::ofstream(result) << code << " " << console.suspends << " " << console.resumes << " " << read_right << " "
                              << screen_row(15).substr(41, 5);
        return 0;
    });
    ASSERT_TRUE(child.stopped());
    EXPECT_EQ(child.stop_signal(), SIGTSTP);
    const std::string at_stop = file_content(log);
    EXPECT_TRUE(socket_left_down(replay_card_registers(at_stop)));
    EXPECT_EQ(child.resume(), 0);
    EXPECT_NE(find_power_up(file_content(log), at_stop.size()), std::string::npos);
    // The script ran out at the prompt after the run; suspended and resumed once; every word read.
    EXPECT_EQ(file_content(result), "-1 1 1 1  OK !");
}

// A fault the card reports ends the screens' run with the socket down, then the program with
// exit 1 and a line for after the screen: here a fuse the chip file cannot keep.
TEST_F(DeviceStopTest, AFaultOfTheCardEndsTheRunAndTheProgram) {
    for (uint32_t a = 0; a < static_cast<uint32_t>(selected_type().word_count); ++a) buffer_put(a, a == 0x100 ? 0x05 : 0x00);
    console.keys({'y'});
    int code = 0;
    {
        const FileSizeLimit limit(256);   // the chip file's words from 100 on
        ASSERT_TRUE(limit.in_force());
        code = run_until_script_ends([] { device_program(); });
    }
    EXPECT_EQ(code, 1);
    ASSERT_EQ(program_exit_notes().size(), 1u);
    EXPECT_EQ(program_exit_notes()[0], "program run ended at word 100 by a fault of the card: the chip file " +
                                           chip_file.string() + " could not be written; the socket is powered down");
    EXPECT_EQ(sim().fuses_blown().size(), 1u);   // stopped after that pulse, before D2's
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
    EXPECT_FALSE(sim().pin_switched(28, PIN_VPP));
    EXPECT_EQ(sim().vcc_rail(), 0.0);
}

namespace {
// Writes each emergency write to standard error as the port log would, with async-signal-safe
// steps only: what a death test can see of the child's last moments.
class EmergencyToStderr : public PortLogSink {
public:
    void port_event(const PortEvent&) override {}
    void emergency_event(const PortEvent& e) override {
        char line[32] = "out ";
        size_t n = 4;
        for (int shift = 8; shift >= 0; shift -= 4) line[n++] = "0123456789ABCDEF"[(e.port >> shift) & 0xF];
        line[n++] = ' ';
        for (int shift = 4; shift >= 0; shift -= 4) line[n++] = "0123456789ABCDEF"[(e.value >> shift) & 0xF];
        line[n++] = '\n';
        [[maybe_unused]] ssize_t w = ::write(2, line, n);
    }
};

// The emergency power-down as EmergencyToStderr writes it: the programming rail's switches
// first, then the supply's, the rails at code 0, the other switches, every pin high.
const char* const EMERGENCY =
    "out 2E0 E8\nout 2E2 00\n(.|\n)*out 2E0 EE\nout 2E2 00\nout 2E0 E5\nout 2E2 06\nout 2E0 E7\nout 2E2 0F\n"
    "(.|\n)*out 2E0 E4\nout 2E2 FF\n";

// A program that dies of a fault while the socket is powered.
[[noreturn]] void die_powered(void (*how)()) {
    const rlimit no_core{0, 0};   // a death test leaves no core file behind
    setrlimit(RLIMIT_CORE, &no_core);
    static EmergencyToStderr sink;
    port_log_attach(&sink);
    socket_power(selected_type(), 1);
    how();
    std::abort();
}

// A write to a page that takes none: a fault of the processor, which no sanitizer reports
// before it happens.
void write_to_a_closed_page() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}
}  // namespace

// The fault signals keep their meaning, the socket powered down on their way: the process dies
// of the signal (a sanitizer's report stays), after the emergency power-down's writes.
TEST_F(DeviceStopTest, AFaultSignalPowersTheSocketDownAndKeepsItsMeaning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);   // the default's, or a sanitizer's
    EXPECT_EXIT(die_powered([] { std::abort(); }), ::testing::KilledBySignal(SIGABRT), EMERGENCY);
    EXPECT_EXIT(die_powered([] { std::raise(SIGILL); }), ::testing::KilledBySignal(SIGILL), EMERGENCY);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer owns SIGSEGV, SIGBUS and SIGFPE: its report follows the power-down.
    const std::string REPORT = std::string(EMERGENCY) + "(.|\n)*AddressSanitizer";
    EXPECT_DEATH(die_powered([] { std::raise(SIGSEGV); }), REPORT);
    EXPECT_DEATH(die_powered([] { std::raise(SIGBUS); }), REPORT);
    EXPECT_DEATH(die_powered([] { std::raise(SIGFPE); }), REPORT);
    EXPECT_DEATH(die_powered(write_to_a_closed_page), REPORT + ": SEGV");
#else
    EXPECT_EXIT(die_powered([] { std::raise(SIGFPE); }), ::testing::KilledBySignal(SIGFPE), EMERGENCY);
    EXPECT_EXIT(die_powered([] { std::raise(SIGSEGV); }), ::testing::KilledBySignal(SIGSEGV), EMERGENCY);
    EXPECT_EXIT(die_powered([] { std::raise(SIGBUS); }), ::testing::KilledBySignal(SIGBUS), EMERGENCY);
    EXPECT_EXIT(die_powered(write_to_a_closed_page), ::testing::KilledBySignal(SIGSEGV), EMERGENCY);
#endif
    // Here, where the socket was never powered, the disposition is as it was.
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(now.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
}
