// The simulated PC on its own, driven through the port bus as a program would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/port_log.h"
#include "platform/pc/ports.h"
#include "sim/sim_fixture.h"
#include "support/fixture.h"
#include "support/special_files.h"

using namespace sim_bus;

class SimPcTest : public BpromTest {};

TEST_F(SimPcTest, BusAnswersOnlyAtTheCardsPorts) {
    EXPECT_EQ(port_in(0x2E0), 0xFF);
    EXPECT_EQ(port_in(0x2E1), 0xFF);
    EXPECT_EQ(port_in(0x300), 0xFF);
    EXPECT_EQ(reg_read(0xF7), 0xFF);   // write-only registers read 0xFF
    EXPECT_EQ(reg_read(0xE5), 0xFF);
    port_out(0x200, 0xE0);
    EXPECT_EQ(port_in(0x202), 0xFF);   // no card at 200
    EXPECT_EQ(reg_read(0xE0), 0x00);   // at power-on every logic bit is 0
    port_out(0x2F0, 0xF8);
    EXPECT_EQ(port_in(DATA), 0x00) << "the select port of another base changed the selection";
}

TEST_F(SimPcTest, DetectionCounterAnswersWithDigitsOfPi) {
    const uint8_t pi[32] = {2, 4, 3, 0xF, 6, 0xA, 8, 8, 8, 5, 0xA, 3, 0, 8, 0xD, 3,
                            1, 3, 1, 9,   8, 0xA, 2, 0xE, 0, 3, 7, 0, 7, 3, 4, 4};
    for (int count = 0; count < 34; ++count) {
        reg_write(0xE7, 0);
        reg_write(0xE7, 1);   // rising CLK with EN low clears
        reg_write(0xE7, 0);
        reg_write(0xE7, 2);
        for (int i = 0; i < count; ++i) {
            reg_write(0xE7, 3);
            reg_write(0xE7, 2);
        }
        reg_write(0xE7, 0);
        EXPECT_EQ(reg_read(0xF8), pi[count % 32]) << count;
    }
    reg_write(0xE7, 3);   // CLK already high: no edge
    reg_write(0xE7, 1);
    EXPECT_EQ(sim().detect_counter(), 2);
}

TEST_F(SimPcTest, RailsFollowTheirRegisters) {
    reg_write(0xE7, 140);
    reg_write(0xE5, 212);
    reg_write(0xE6, 60);
    EXPECT_NEAR(sim().vcc_rail(), 5.0, 1e-9);
    EXPECT_NEAR(sim().vpp_rail(), 20.6, 1e-9);
    EXPECT_NEAR(sim().e6_rail(), 3.0, 1e-9);
    reg_write(0xE7, 3);
    reg_write(0xE5, 0);
    EXPECT_EQ(sim().vcc_rail(), 0.0);
    EXPECT_EQ(sim().vpp_rail(), 0.0);
}

TEST_F(SimPcTest, PinLevelsFromSwitchesLogicAndPullUps) {
    all_released();
    reg_write(0xE7, 140);    // supply 5 V
    reg_write(0xE5, 100);    // programming rail 9.4 V
    reg_write(0xE0, 0xFE);   // pin 1 driven low
    reg_write(0xE8, 0x10);   // pin 5 on the programming rail
    reg_write(0xF1, 0x02);   // pin 10 to ground
    reg_write(0xF5, 0x08);   // pin 32 to the auxiliary rail
    reg_write(0xED, 0x01);   // pin 40 on the supply
    EXPECT_EQ(sim().pin_volts(1), 0.0);
    EXPECT_NEAR(sim().pin_volts(5), 9.4, 1e-9);
    EXPECT_EQ(sim().pin_volts(10), 0.0);
    EXPECT_EQ(sim().pin_volts(32), 0.0);
    EXPECT_NEAR(sim().pin_volts(40), 5.0, 1e-9);
    EXPECT_EQ(sim().pin_volts(2), 5.0);
    EXPECT_EQ(reg_read(0xE0), 0xFE);
    EXPECT_EQ(reg_read(0xE1), 0xFD);
    EXPECT_EQ(reg_read(0xE3), 0x7F);
    EXPECT_EQ(reg_read(0xE4), 0xFF);
    EXPECT_TRUE(sim().faults().empty());
}

TEST_F(SimPcTest, CardFaultsAreRecordedOnceWhenTheyBegin) {
    all_released();
    reg_write(0xE5, 212);
    reg_write(0xEB, 0x08);   // pin 28 on the programming rail
    reg_write(0xED, 0x80);   // and on the supply: two switches
    reg_write(0xED, 0x80);   // still the same fault
    reg_write(0xE0, 0xFE);
    reg_write(0xE8, 0x01);   // pin 1 switched while driven low
    reg_write(0xE9, 0x10);   // pin 13, a device pin, at 20.6 V
    const auto& f = sim().faults();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].text, "fault: two switches closed on pin 28");
    EXPECT_EQ(f[1].text, "fault: switch closed on pin 1 with its logic bit 0");
    EXPECT_EQ(f[2].text, "fault: 20.6 V on device pin 13");
    const auto notes = ports().sim_notes();
    EXPECT_EQ(notes.size(), 3u);
    // The sim line follows the write that caused it.
    const auto acc = ports().accesses();
    for (size_t i = 0; i < acc.size(); ++i)
        if (acc[i] == "sim fault: two switches closed on pin 28") {
            EXPECT_EQ(acc[i - 1], "out 2E2 80");
        }
}

TEST_F(SimPcTest, StressDamagesTheChip) {
    struct Case {
        const char* what;
        unsigned high_ms;   // pin 28 on 20.6 V
        bool ce_low;
        bool damaged;
    };
    const Case cases[] = {
        {"99 ms on the programming rail", 99, false, false},
        {"101 ms on the programming rail", 101, false, true},
        {"9 ms with /CE low", 9, true, false},
        {"11 ms with /CE low", 11, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(std::vector<uint8_t>(512, 0x0F));
        all_released();
        reg_write(0xE5, 212);
        if (c.ce_low) reg_write(0xE3, 0xFE);
        reg_write(0xEB, 0x08);
        delay_ms(c.high_ms);
        reg_write(0xEB, 0x00);
        EXPECT_EQ(sim().chip_damaged(), c.damaged);
        // A damaged chip pulls every data line low when read.
        reg_write(0xE7, 140);
        reg_write(0xE3, 0xFE);
        reg_write(0xED, 0x80);
        EXPECT_EQ(reg_read(0xE2) >> 4, c.damaged ? 0x0 : 0xF);
        EXPECT_EQ(sim().faults().size(), c.damaged ? 1u : 0u);
    }
}

// The chip reads from 4.0 to 6.0 V (so that a verify at the low and the high supply reads),
// the level compared in whole millivolts as the rail gives it.
TEST_F(SimPcTest, ReadNeedsTheSupplyBetween4And6Volts) {
    set_chip(std::vector<uint8_t>(512, 0x00));
    all_released();
    reg_write(0xE3, 0xFE);   // /CE low
    reg_write(0xED, 0x80);   // pin 28 on the supply rail
    const struct {
        uint8_t data;
        int mv;
        bool reads;
    } cases[] = {
        {140, 5000, true}, {127, 4480, true}, {152, 5480, true}, {115, 4000, true},
        {165, 6000, true}, {114, 3960, false}, {166, 6040, false}, {15, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.data));
        reg_write(0xE7, c.data);
        EXPECT_EQ(sim().supply_mv(), c.mv);
        EXPECT_EQ(sim().device_reading(), c.reads);
        EXPECT_EQ(reg_read(0xE2) >> 4, c.reads ? 0x0 : 0xF);
    }
    reg_write(0xE7, 140);
    reg_write(0xED, 0x00);   // the pull-up alone does not power the chip
    EXPECT_EQ(sim().supply_mv(), 0);
    EXPECT_EQ(reg_read(0xE2) >> 4, 0xF);
}

// A register write works out only the pins it can move; whatever the writes, every pin is as
// a full settle (the chip read afresh) makes it, the chip's data lines and faults included.
TEST_F(SimPcTest, AWriteLeavesEveryPinAsAFullSettleWould) {
    std::vector<uint8_t> chip(512);
    for (size_t a = 0; a < chip.size(); ++a) chip[a] = static_cast<uint8_t>((a * 7 + a / 16) & 0x0F);
    set_chip(chip);
    all_released();
    struct PinState {
        double volts;
        bool vpp, vcc, f0, f5;
        bool operator==(const PinState&) const = default;
    };
    auto pins_now = [this] {
        std::vector<PinState> all;
        for (int p = 1; p <= 40; ++p)
            all.push_back({sim().pin_volts(p), sim().pin_switched(p, 0xE8), sim().pin_switched(p, 0xED),
                           sim().pin_switched(p, 0xF0), sim().pin_switched(p, 0xF5)});
        return all;
    };
    // Mostly the logic registers and pin 28's supply, so that the chip is read often; now and
    // then a switch or a rail anywhere.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    reg_write(0xE7, 140);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t r = next();
        uint8_t reg = static_cast<uint8_t>(0xE0 + r % 5), value = static_cast<uint8_t>(next());
        if (r % 7 == 0) reg = 0xED, value = static_cast<uint8_t>(value & 0x80);
        if (r % 23 == 0) reg = static_cast<uint8_t>(0xE5 + next() % 18);
        reg_write(reg, value);
        const std::vector<PinState> after_write = pins_now();
        const size_t faults = sim().faults().size();
        std::string error;
        ASSERT_TRUE(sim().reload_chip(error)) << error;
        ASSERT_EQ(pins_now(), after_write) << "after writing " << std::hex << int(value) << " to " << int(reg);
        ASSERT_EQ(sim().faults().size(), faults);
    }
}

TEST_F(SimPcTest, TimerCountsOnlyWithTheGateOpen) {
    port_out(0x43, 0xB0);
    port_out(0x42, 0xE8);
    port_out(0x42, 0x03);   // 1000, gate closed
    clock_advance_us(100);
    EXPECT_EQ(sim().timer().count(clock_now_us()), 1000);
    port_out(0x61, 0x01);
    const uint64_t t0 = clock_now_us();
    clock_advance_us(100);   // 119 ticks: one loads, 118 count
    EXPECT_EQ(sim().timer().count(clock_now_us()), 1000 - 118);
    port_out(0x43, 0x80);   // latch
    const uint64_t latched_at = clock_now_us();
    clock_advance_us(50);
    const uint16_t expect = static_cast<uint16_t>(1000 - ((latched_at - t0) * 1193182 / 1000000 - 1));
    EXPECT_EQ(port_in(0x42), expect & 0xFF);
    EXPECT_EQ(port_in(0x42), expect >> 8);
    port_out(0x61, 0x00);   // gate closed: the count holds
    const uint16_t held = sim().timer().count(clock_now_us());
    clock_advance_us(500);
    EXPECT_EQ(sim().timer().count(clock_now_us()), held);
    EXPECT_EQ(port_in(0x61), 0x00);
    port_out(0x61, 0xA5);
    EXPECT_EQ(port_in(0x61), 0xA5);   // reads back what was written
}

TEST_F(SimPcTest, TimerMode0WrapsPastZeroAndMode3Reloads) {
    port_out(0x61, 0x01);
    port_out(0x43, 0xB0);
    port_out(0x42, 2);
    port_out(0x42, 0);
    clock_advance_us(3);   // 3 ticks: one loads, two count down to 0
    EXPECT_EQ(sim().timer().count(clock_now_us()), 0);
    clock_advance_us(1);   // the fourth tick passes zero
    EXPECT_EQ(sim().timer().count(clock_now_us()), 0xFFFF);

    port_out(0x43, 0xB6);   // mode 3, no count yet
    EXPECT_FALSE(sim().timer().running());
    port_out(0x42, 10);
    port_out(0x42, 0);
    const uint64_t t1 = clock_now_us();
    for (int i = 0; i < 8; ++i) {
        const uint64_t ticks = (clock_now_us() - t1) * 1193182 / 1000000;
        const uint16_t c = sim().timer().count(clock_now_us());
        EXPECT_EQ(c, ticks == 0 ? 10 : 10 - 2 * ((ticks - 1) % 5)) << ticks;
        clock_advance_us(1);
    }
    EXPECT_EQ(sim().timer().mode(), 3);
}

TEST_F(SimPcTest, ChipFileIsCreatedBlankAndRefusedAtTheWrongSize) {
    EXPECT_EQ(read_host_file(chip_file.string()), std::vector<uint8_t>(512, 0));

    const std::string nested = (tmp / "a" / "b" / "new.chip").string();
    SimOptions o;
    o.chip_path = nested;
    o.make_chip_folder = true;   // as for the program's own data folder
    std::string error;
    auto pc = SimPc::create(o, error);
    ASSERT_TRUE(pc) << error;
    EXPECT_EQ(read_host_file(nested).size(), 512u);

    for (size_t size : {size_t{0}, size_t{511}, size_t{513}}) {
        write_host_file(nested, std::vector<uint8_t>(size, 0));
        error.clear();
        EXPECT_FALSE(SimPc::create(o, error));
        EXPECT_EQ(error, "the chip file " + nested + " is " + std::to_string(size) +
                             " bytes; it must be exactly 512 bytes for the MH74S571 in the socket (BPROM_SIM_TYPE)");
        EXPECT_EQ(read_host_file(nested).size(), size) << "a refused file is left alone";
    }

    o.chip_path = (tmp / "missing-dir-is-a-file").string();
    write_host_file(o.chip_path, {});
    o.chip_path += "/x.chip";
    EXPECT_FALSE(SimPc::create(o, error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;

    o.empty_socket = true;
    EXPECT_TRUE(SimPc::create(o, error));
}

TEST_F(SimPcTest, PortLogFileHasTheSameLinesAsTheCapture) {
    const std::string path = (tmp / "ports.log").string();
    write_host_file(path, {'o', 'l', 'd', '\n'});   // appended to, never truncated
    std::string error;
    ASSERT_TRUE(port_log_open(path, error)) << error;
    reg_write(0xE0, 0xFF);
    const bool saved = irq_save_and_mask();
    irq_restore(saved);
    reg_read(0xE0);
    reg_write(0xE8, 0x01);   // pin 1 switched: no fault, its logic bit is 1
    reg_write(0xE0, 0xFE);   // now a fault: a sim line, which has the writer go at once
    std::string expected = "old\n";
    for (const std::string& l : ports().lines()) expected += l + "\n";
    // The writer is a thread of its own: wait for it, with no flush or close to help it.
    std::string written;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        const auto bytes = read_host_file(path);
        written.assign(bytes.begin(), bytes.end());
        if (written == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(written, expected);
    port_log_close();
    EXPECT_EQ(ports().lines()[0].substr(ports().lines()[0].find(' ')), " out 2E0 E0");
    EXPECT_EQ(ports().accesses()[2], "irq off");
    EXPECT_EQ(ports().accesses()[3], "irq restore");
    EXPECT_EQ(ports().accesses()[5], "in 2E2 FF");

    std::string error2;
    EXPECT_FALSE(port_log_open((tmp / "no" / "such" / "dir.log").string(), error2));
    EXPECT_NE(error2.find("cannot open the port log"), std::string::npos);
}

namespace {
// The threads of this process by id, each with its blocked signals.
std::map<std::string, uint64_t> blocked_signals_by_thread() {
    std::map<std::string, uint64_t> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0) threads[task.path().filename().string()] = std::stoull(line.substr(7), nullptr, 16);
    }
    return threads;
}
}  // namespace

// The port log's writer takes no signal that is sent to the process: each one reaches the
// run's thread, which acts on it at its own points (one taken by the writer came too late for
// a held stop, which had powered the socket up again). A fault stays with its thread.
TEST_F(SimPcTest, ThePortLogsWriterTakesNoSignalSentToTheProcess) {
    const std::map<std::string, uint64_t> before = blocked_signals_by_thread();
    const std::string path = (tmp / "ports.log").string();
    std::string error;
    ASSERT_TRUE(port_log_open(path, error)) << error;
    // Looked at once the writer has written (a thread that has not run yet has every signal
    // blocked by the thread library): a fault's sim line has it go at once.
    reg_write(0xE8, 0x01);
    reg_write(0xE0, 0xFE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_host_file(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(read_host_file(path).empty()) << "the writer wrote nothing";
    const std::map<std::string, uint64_t> during = blocked_signals_by_thread();
    port_log_close();
    const auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
    int writers = 0;
    for (const auto& [thread, blocked] : during) {
        if (before.count(thread)) {
            EXPECT_EQ(blocked, before.at(thread)) << "the mask of thread " << thread << " is as it was";
            continue;
        }
        ++writers;
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGPIPE, SIGWINCH})
            EXPECT_TRUE(blocked & bit(sig)) << strsignal(sig);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_FALSE(blocked & bit(sig)) << strsignal(sig);
    }
    EXPECT_EQ(writers, 1);
}

// The port log on what is not a plain file: a FIFO that someone reads gets the lines, one that
// nobody reads is said at once (never waited for), a block device is refused unopened, and a
// missing folder is never made.
TEST_F(SimPcTest, PortLogOnAFifoABlockDeviceOrAMissingFolder) {
    const std::filesystem::path fifo = tmp / "log.fifo", block = tmp / "log.block";
    ASSERT_TRUE(make_fifo(fifo));
    std::string error;
    EXPECT_FALSE(port_log_open(fifo.string(), error));
    EXPECT_EQ(error, "the port log " + fifo.string() + " is a FIFO that nobody reads");
    {
        FifoReader reader(fifo);
        ASSERT_TRUE(port_log_open(fifo.string(), error)) << error;
        reg_write(0xE0, 0xFF);
        port_log_close();
        std::string expected;
        for (const std::string& l : ports().lines()) expected += l + "\n";
        EXPECT_EQ(reader.done(), expected);
    }
    const std::string missing = (tmp / "no" / "such" / "dir.log").string();
    EXPECT_FALSE(port_log_open(missing, error));
    EXPECT_EQ(error, "cannot open the port log " + missing + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(tmp / "no"));
    SKIP_UNLESS(make_block_device(block));
    EXPECT_FALSE(port_log_open(block.string(), error));
    EXPECT_EQ(error, "the port log " + block.string() + " is a block device, not a file for a log");
}

// A log whose reader stops reading (a full pipe, as a disk that stalls) never holds up the
// run: the lines wait in memory for the writer, and all of them reach the reader, in order,
// once it reads again.
TEST_F(SimPcTest, APortLogThatStallsNeverHoldsUpTheRun) {
    const std::filesystem::path fifo = tmp / "stalled.fifo";
    ASSERT_TRUE(make_fifo(fifo));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string error;
    ASSERT_TRUE(port_log_open(fifo.string(), error)) << error;
    // Some megabytes of lines, many times what the pipe holds.
    auto run = std::async(std::launch::async, [] {
        for (int i = 0; i < 200000; ++i) port_in(0x300);
    });
    const bool ran = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ran) << "the run waited for the log's reader";
    std::string got;
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        char chunk[1 << 16];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
    });
    run.wait();
    port_log_close();
    drain.join();
    ::close(reader);
    std::string expected;
    for (const std::string& l : ports().lines()) expected += l + "\n";
    EXPECT_GT(expected.size(), size_t{1} << 20);
    EXPECT_TRUE(got == expected) << got.size() << " bytes read of " << expected.size();
}

// Another process programmed the chip file while this one let the card go: read afresh, the
// chip gives the other's fuses, and a fuse blown here after it keeps them, where the stale
// copy would have written them back un-blown. The card's registers stay as they were.
TEST_F(SimPcTest, ChipReadAfreshKeepsTheOtherProcesssFusesAndTheCardsState) {
    Prom prom;
    prom.supply(SUPPLY_5V);
    EXPECT_EQ(prom.read(0x20), 0x0);
    std::vector<uint8_t> theirs(512, 0);
    theirs[0x20] = 0x08;
    theirs[0x1FF] = 0x1F;   // bit 0 guarded: a fuse that will not blow
    write_host_file(chip_file.string(), theirs);
    EXPECT_EQ(prom.read(0x20), 0x0) << "the chip is what the file held when it was read";

    std::string error;
    ASSERT_TRUE(sim().reload_chip(error)) << error;
    EXPECT_EQ(sim().reg(0xE7), SUPPLY_5V);
    EXPECT_EQ(sim().supply_mv(), 5000);
    EXPECT_EQ(prom.read(0x20), 0x8);
    EXPECT_EQ(prom.read(0x1FF), 0xF);

    prom.pulse(0x20, 0);
    EXPECT_EQ(read_host_file(chip_file.string())[0x20], 0x09) << "both fuses blown";
    EXPECT_EQ(read_host_file(chip_file.string())[0x1FF], 0x1F);
}

// A blown fuse reaches the chip file by the time the PC timer counts the wait after its pulse,
// with no card access in between, so that a run killed in that wait loses no fuse.
TEST_F(SimPcTest, ABlownFuseIsInTheChipFileWhileTheWaitAfterItsPulseIsCounted) {
    Prom prom;
    prom.supply(SUPPLY_5V);
    prom.address(0x11);
    for (int k = 0; k < 4; ++k) prom.line(DATA_PINS[k], k != 2);
    reg_write(0xE5, PROGRAM_20V6);
    reg_write(0xED, 0x00);
    reg_write(0xEB, 0x08);
    prom.line(PIN_CE, 0);
    delay_ms(4);
    prom.line(PIN_CE, 1);   // the pulse ends: the fuse blows
    port_out(0x61, 0x01);
    port_out(0x43, 0xB0);
    port_out(0x42, 0xE8);
    port_out(0x42, 0x03);   // the count of the wait runs
    EXPECT_EQ(read_host_file(chip_file.string())[0x11], 0x04);
    reg_write(0xEB, 0x00);
    reg_write(0xED, 0x80);
    EXPECT_EQ(prom.read(0x11), 0x4);
}

TEST_F(SimPcTest, ChipFileOfAnotherSizeIsNotReadAfreshAndTheChipStays) {
    std::vector<uint8_t> bytes(512, 0);
    bytes[3] = 0x05;
    set_chip(bytes);
    write_host_file(chip_file.string(), std::vector<uint8_t>(100, 0x0F));
    std::string error;
    EXPECT_FALSE(sim().reload_chip(error));
    EXPECT_EQ(error, "the chip file " + chip_file.string() + " is no longer 512 bytes");
    EXPECT_EQ(sim().chip_byte(3), 0x05);
}

TEST_F(SimPcTest, ChipIdentityIsTheOpenFilesWhateverPathLeadsToIt) {
    struct stat st {};
    ASSERT_EQ(::stat(chip_file.c_str(), &st), 0);
    uint64_t device = 0, inode = 0;
    ASSERT_TRUE(sim().chip_identity(device, inode));
    EXPECT_EQ(device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));

    const auto link = tmp / "other-name.chip";
    std::filesystem::create_symlink(chip_file, link);
    SimOptions o;
    o.chip_path = link.string();
    install_sim(o);
    uint64_t device2 = 0, inode2 = 0;
    ASSERT_TRUE(sim().chip_identity(device2, inode2));
    EXPECT_EQ(device2, device);
    EXPECT_EQ(inode2, inode);

    use_empty_socket();
    EXPECT_FALSE(sim().chip_identity(device, inode));
    std::string error;
    EXPECT_TRUE(sim().reload_chip(error)) << "an empty socket has nothing to read";
}

// Each chip model answers on its own pins and holds its own words: the MH74S287 has the
// MH74S571's pins but for socket pin 26, its second enable /CE2, active low. Read as a 512-word
// chip (pin 26 driven as A8), it answers in words 000-0FF only; with /CE2 high its outputs are
// off, so the card's pull-ups read F, and no pulse blows a fuse.
TEST_F(SimPcTest, TheMH74S287AnswersOnlyWhileItsSecondEnableIsLow) {
    std::vector<uint8_t> words(256);
    for (int a = 0; a < 256; ++a) words[a] = static_cast<uint8_t>((a * 5 + 3) & 0x0F);
    write_host_file(chip_file.string(), words);
    SimOptions o;
    o.chip_type = "mh74s287";   // any case
    install_sim(o);
    ASSERT_TRUE(sim().chip_present());
    EXPECT_STREQ(sim().chip_model().type, "MH74S287");
    Prom prom;
    prom.supply(SUPPLY_5V);
    for (int a : {0x000, 0x005, 0x0A5, 0x0FF}) EXPECT_EQ(prom.read(a), words[a]) << a;
    for (int a : {0x100, 0x105, 0x1FF}) EXPECT_EQ(prom.read(a), 0xF) << a;
    prom.pulse(0x105, 0);   // /CE2 high: not enabled
    prom.pulse(0x005, 0);
    prom.unpowered();
    ASSERT_EQ(sim().fuses_blown().size(), 1u);
    EXPECT_EQ(sim().fuses_blown()[0].address, 0x005);
    EXPECT_EQ(sim().chip_byte(0x005), words[5] | 0x1);
    EXPECT_EQ(read_host_file(chip_file.string()).size(), 256u);
    EXPECT_TRUE(sim().faults().empty());
}

TEST_F(SimPcTest, AChipFileHoldsTheWordsOfItsTypeAndAnotherSizeIsRefusedNamingBoth) {
    const std::string path = (tmp / "typed.chip").string();
    SimOptions o;
    o.chip_path = path;
    o.chip_type = "MH74S287";
    std::string error;
    ASSERT_TRUE(SimPc::create(o, error)) << error;
    EXPECT_EQ(read_host_file(path), std::vector<uint8_t>(256, 0)) << "made blank at its type's size";
    const struct {
        const char* type;
        size_t size;
        std::string error;
    } cases[] = {
        {"MH74S571", 256, " is 256 bytes, an MH74S287's; it must be exactly 512 bytes for the MH74S571 in the socket"},
        {"MH74S287", 512, " is 512 bytes, an MH74S571's; it must be exactly 256 bytes for the MH74S287 in the socket"},
        {"MH74S287", 300, " is 300 bytes; it must be exactly 256 bytes for the MH74S287 in the socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        write_host_file(path, std::vector<uint8_t>(c.size, 0));
        o.chip_type = c.type;
        EXPECT_FALSE(SimPc::create(o, error));
        EXPECT_EQ(error, "the chip file " + path + c.error + " (BPROM_SIM_TYPE)");
    }
    o.chip_type = "MH74S999";
    EXPECT_FALSE(SimPc::create(o, error));
    EXPECT_EQ(error, "BPROM_SIM_TYPE must be MH74S571 or MH74S287, not 'MH74S999'");
}
