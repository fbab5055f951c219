// The commands on the simulated card: exit codes, the difference lines, the program's refusal,
// its retries and read-back, signals, and the socket left powered down with no fault recorded
// on every path out.
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "buffer/file_readers.h"
#include "buffer/file_writers.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "cli/cli.h"
#include "device/device_library.h"
#include "cli/cli_fixture.h"
#include "cli/cli_progress.h"
#include "cli/cli_text.h"
#include "device/settings_file.h"
#include "platform/pc/ports.h"
#include "platform/process/lock_file.h"
#include "platform/process/signals.h"
#include "support/special_files.h"

namespace {

// Swaps the port bus for no card at all after n more register writes: the card goes away.
class CardGoesAway : public PortLogSink {
public:
    explicit CardGoesAway(int n) : left_(n) {}
    void port_event(const PortEvent& e) override {
        if (e.kind == PortEventKind::out && e.port == 0x2E2 && left_ > 0 && --left_ == 0) port_bus_install(nullptr);
    }

private:
    int left_;
};

std::vector<uint8_t> words_of(const std::map<int, uint8_t>& set) {
    std::vector<uint8_t> w(512, 0);
    for (auto [a, v] : set) w[a] = v;
    return w;
}

std::string as_file(FileFormat format, const std::vector<uint8_t>& words) {
    return file_text(format, words.data(), words.size(), 0);
}

class Words : public RecordSink {
public:
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) got[address + i] = bytes[i];
        return true;
    }
    std::map<uint64_t, uint8_t> got;
};

}  // namespace

class CliCommands : public CliTest {
protected:
    // The socket as power-down leaves it, and the simulation without a single fault.
    void expect_socket_down_and_no_fault() {
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        EXPECT_FALSE(sim().pin_switched(28, PIN_VPP));
        EXPECT_EQ(sim().vcc_rail(), 0.0);
        EXPECT_EQ(sim().vpp_rail(), 0.0);
        if (!ports().registers().empty()) {   // the card was driven: power-down left every pin high
            for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(sim().reg(static_cast<uint8_t>(PIN_LOGIC + i)), 0xFF);
        }
        EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
        for (const std::string& note : ports().sim_notes()) EXPECT_EQ(note.find("fault"), std::string::npos) << note;
    }
    void set_chip_words(const std::vector<uint8_t>& bytes) { set_chip(bytes); }
};

// Each command's exit codes and summaries, on every type: test_cli_every_type.cpp.

TEST_F(CliCommands, QuietLeavesOnlyErrorsAndTheDataLines) {
    put("image.bin", binary(words_of({{0x005, 0x3}})));
    CliResult r = cli({"-q", "program", "image.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    r = cli({"verify", "image.bin", "-q"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    put("other.bin", binary(words_of({{0x005, 0x1}})));
    r = cli({"verify", "-q", "other.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "005: expected 1, found 3\n");
    EXPECT_EQ(r.err, "bprom: 1 of 512 words differ\n");   // the count is always given
}

TEST_F(CliCommands, MaxErrorsLimitsTheLinesNotTheCount) {
    set_chip_words(std::vector<uint8_t>(512, 0x0F));
    const struct {
        std::vector<std::string> extra;
        size_t lines;
    } cases[] = {{{}, 16}, {{"--max-errors", "3"}, 3}, {{"--max-errors=0"}, 512}, {{"--max-errors", "600"}, 512}};
    for (const char* command : {"verify", "blank"})
        for (const auto& c : cases) {
            std::vector<std::string> args = {command};
            if (std::string(command) == "verify") args.push_back("zero.bin");
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            put("zero.bin", binary(words_of({})));
            const CliResult r = cli(args);
            EXPECT_EQ(r.code, 1);
            const auto lines = lines_of(r.out);
            ASSERT_EQ(lines.size(), c.lines) << command;
            EXPECT_EQ(lines[0], std::string(command) == "verify" ? "000: expected 0, found F" : "000: found F");
            EXPECT_NE(r.err.find("512 of 512 words"), std::string::npos) << r.err;
        }
}

// A fuse blown where the image wants it intact: the words listed, nothing programmed, not one
// pulse, the chip as it was; the dry run refuses the same way.
TEST_F(CliCommands, IllegalFusesAreRefusedBeforeAnyPulse) {
    const auto chip = words_of({{0x010, 0x3}, {0x011, 0x8}, {0x012, 0x1}});
    const auto image = words_of({{0x010, 0x1}, {0x011, 0x8}, {0x012, 0x0}, {0x100, 0xF}});
    put("image.hex", file_text(FileFormat::intel, image.data(), image.size(), 0));
    for (bool dry : {false, true}) {
        set_chip_words(chip);
        ports().clear();
        std::vector<std::string> args = {"program", "image.hex"};
        if (dry) args.push_back("--dry-run");
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "010: expected 1, found 3\n012: expected 0, found 1\n");
        EXPECT_EQ(r.err, "bprom: 2 words have a fuse blown where image.hex wants it intact; nothing was programmed\n");
        EXPECT_EQ(pulses(), 0);
        EXPECT_TRUE(sim().fuses_blown().empty());
        EXPECT_EQ(chip_words(), chip);
        expect_socket_down_and_no_fault();
    }
}

TEST_F(CliCommands, DryRunSaysWhatWouldBeBlownAndPulsesNothing) {
    const auto image = words_of({{0x000, 0xF}, {0x001, 0x1}, {0x002, 0x3}});
    put("image.bin", binary(image));
    const struct {
        std::vector<std::string> extra;
        FinalVerify verify;
        const char* with;
    } cases[] = {
        {{}, FinalVerify::margins, " with the verify at 4.5 V and 5.5 V"},
        {{"--vcc-low=4.2", "--vcc-high", "5.8"}, FinalVerify::margins, " with the verify at 4.2 V and 5.8 V"},
        {{"--no-margins"}, FinalVerify::nominal, " with the verify"},
        {{"--no-verify"}, FinalVerify::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with);
        set_chip_words(words_of({{0x002, 0x1}}));
        ports().clear();
        std::vector<std::string> args = {"program", "--dry-run", "image.bin"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, strprintf("bprom: dry run: 6 fuses to blow in 3 words of the MH74S571, about %.1f s%s; nothing was programmed\n",
                                   static_cast<double>(program_least_us(selected_type(), 6, 3, c.verify)) / 1e6, c.with));
        EXPECT_EQ(pulses(), 0);
        EXPECT_EQ(chip_words(), words_of({{0x002, 0x1}}));
        expect_socket_down_and_no_fault();
    }
    // The estimate is the sum of the waits: 15.76 s for the power-up, the read and the
    // power-down, 21.04 ms a fuse and 30.01 ms a read-back more, 15.36 s for a verify at the
    // nominal supply in the same power-up, or 15.76 s for each margin pass with its own.
    const uint64_t pulses_us = 6 * 21040 + 3 * 30010;
    EXPECT_EQ(program_least_us(selected_type(), 0, 0, FinalVerify::none), 15760000u);
    EXPECT_EQ(program_least_us(selected_type(), 0, 0, FinalVerify::nominal), 15760000u);   // nothing blown: the read is the verify
    EXPECT_EQ(program_least_us(selected_type(), 6, 3, FinalVerify::none), 15760000u + pulses_us);
    EXPECT_EQ(program_least_us(selected_type(), 6, 3, FinalVerify::nominal), 15760000u + pulses_us + 15360000u);
    // The margin passes run whether or not anything is blown: a chip that holds the image may
    // still have a fuse that reads intact at 4.5 V.
    EXPECT_EQ(program_least_us(selected_type(), 0, 0, FinalVerify::margins), 3 * 15760000u);
    EXPECT_EQ(program_least_us(selected_type(), 6, 3, FinalVerify::margins), 3 * 15760000u + pulses_us);
    EXPECT_EQ(program_least_us(selected_type(), 2048, 512, FinalVerify::margins), 105735040u);   // every fuse: about 106 s
}

// Only the fuses the chip lacks are pulsed, one train each; the chip ends as the image.
TEST_F(CliCommands, ProgramBlowsOnlyWhatTheChipLacks) {
    const auto image = words_of({{0x000, 0xF}, {0x0A5, 0x5}, {0x1FF, 0x8}});
    put("image.s19", file_text(FileFormat::motorola, image.data(), image.size(), 0));
    set_chip_words(words_of({{0x000, 0x3}, {0x0A5, 0x4}}));
    const CliResult r = cli({"program", "image.s19"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "bprom: programmed image.s19 into the MH74S571: 4 fuses blown in 3 words; 4 pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V\n");
    EXPECT_EQ(pulses(), 4);
    EXPECT_EQ(chip_words(), image);
    EXPECT_EQ(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
    expect_socket_down_and_no_fault();
}

// Fuses that will not blow (bits 4-7 of the chip file): exactly 1 + retries pulses each, one
// line each, the verify's difference, exit 1; the fuses that do blow are pulsed once.
TEST_F(CliCommands, FusesThatWillNotBlowAfterOnePlusRetriesPulses) {
    const auto image = words_of({{0x020, 0x5}, {0x030, 0xA}});
    put("image.bin", binary(image));
    for (int retries : {0, 2, 9}) {
        SCOPED_TRACE(retries);
        std::vector<uint8_t> chip(512, 0);
        chip[0x020] = 0x40;   // bit 2 will not blow
        chip[0x030] = 0x82;   // bit 3 will not blow; bit 1 is blown already
        set_chip(chip);
        ports().clear();
        std::vector<std::string> args = {"program", "image.bin"};
        if (retries != 2) args.push_back("--retries=" + std::to_string(retries));
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out,
                  "020: bit 2 did not blow\n030: bit 3 did not blow\n"
                  "020: expected 5, found 1 at 4.5 V\n020: expected 5, found 1 at 5.5 V\n"
                  "030: expected A, found 2 at 4.5 V\n030: expected A, found 2 at 5.5 V\n");
        EXPECT_NE(r.err.find("bprom: 2 fuses did not blow after " + std::to_string(1 + retries)), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("bprom: 2 of 512 words differ: 2 at 4.5 V, 2 at 5.5 V\n"), std::string::npos) << r.err;
        EXPECT_EQ(refused_pulses(0x020, 2), 1 + retries);
        EXPECT_EQ(refused_pulses(0x030, 3), 1 + retries);
        EXPECT_EQ(pulses(), 1 + 2 * (1 + retries));   // bit 0 of 020 once
        EXPECT_EQ(sim().fuses_blown().size(), 1u);
        EXPECT_NE(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
        expect_socket_down_and_no_fault();
    }
}

TEST_F(CliCommands, NoVerifyLeavesTheFinalReadOut) {
    const auto image = words_of({{0x001, 0x1}});
    put("image.bin", binary(image));
    const CliResult r = cli({"program", "--no-verify", "image.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "bprom: programmed image.bin into the MH74S571: 1 fuse blown in 1 word; 1 pulse given, the longest 4.0 ms\n");
    EXPECT_EQ(chip_words(), image);
    // The enable line went low for the 512 words of the first read and twice in the one
    // train (the read-back finds it low already); a verify would add 512 more.
    int reads = 0;
    uint8_t before = 0xFF;
    for (uint8_t v : ports().writes_to(0xE3)) {
        reads += (before & 0x01) && !(v & 0x01);
        before = v;
    }
    EXPECT_EQ(reads, 512 + 2);
}

// A signal in the middle of program: the socket down, the word said, what was blown stays
// blown; a second program of the same file finishes the chip with a pulse only for the rest.
TEST_F(CliCommands, ASignalStopsAProgramRunAndASecondRunFinishesIt) {
    std::map<int, uint8_t> set;
    for (int a = 0x40; a < 0x50; ++a) set[a] = 0x9;   // 32 fuses in 16 words
    const auto image = words_of(set);
    put("image.bin", binary(image));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        signals_reset();
        set_chip_words(words_of({}));
        ports().clear();
        RaiseAt trigger(sig, 11, true);   // the 11th train: word 045, bit 0
        port_log_attach(&trigger);
        const CliResult first = cli({"program", "image.bin"});
        port_log_detach(&trigger);
        EXPECT_EQ(first.code, 128 + sig);
        const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(first.err, std::string("bprom: program stopped by ") + name +
                                 " at word 045 while programming; the socket is powered down; the fuses blown so far stay blown\n");
        EXPECT_EQ(first.out, "");
        expect_socket_down_and_no_fault();
        EXPECT_EQ(sim().fuses_blown().size(), 10u);   // the 11th pulse never ended
        signals_reset();
        ports().clear();
        const CliResult second = cli({"program", "image.bin"});
        EXPECT_EQ(second.code, 0) << second.err;
        EXPECT_EQ(second.err,
                  "bprom: programmed image.bin into the MH74S571: 22 fuses blown in 11 words; 22 pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V\n");
        EXPECT_EQ(pulses(), 22);
        EXPECT_EQ(chip_words(), image);
        expect_socket_down_and_no_fault();
    }
}

TEST_F(CliCommands, ASignalDuringAnyReadPowersTheSocketDown) {
    put("image.bin", binary(words_of({{0x001, 0x1}})));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"read", "out.bin"}, "bprom: read stopped by SIGTERM at word 027 in pass 1 of 2; the socket is powered down\n"},
        {{"verify", "image.bin"}, "bprom: verify stopped by SIGTERM at word 027; the socket is powered down\n"},
        {{"blank"}, "bprom: blank check stopped by SIGTERM at word 027; the socket is powered down\n"},
        {{"program", "image.bin"},
         "bprom: program stopped by SIGTERM at word 027 during the first read; no fuse was blown; the socket is powered "
         "down\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        signals_reset();
        RaiseAt trigger(SIGTERM, 40, false);   // the enable line low for the 40th word
        port_log_attach(&trigger);
        const CliResult r = cli(c.args);
        port_log_detach(&trigger);
        EXPECT_EQ(r.code, 128 + SIGTERM);
        EXPECT_EQ(r.err, c.says);
        EXPECT_FALSE(std::filesystem::exists(work / "out.bin"));
        expect_socket_down_and_no_fault();
    }
    EXPECT_TRUE(sim().fuses_blown().empty());
}

TEST_F(CliCommands, ACardThatGoesAwayDuringARunIsAHardwareFault) {
    put("image.bin", binary(words_of({})));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"verify", "image.bin"}, {"read", "gone.bin"}, {"blank"}}) {
        SCOPED_TRACE(args[0]);
        CardGoesAway away(300);   // after the detection, in the middle of the run
        port_log_attach(&away);
        const CliResult r = cli(args);
        port_log_detach(&away);
        port_bus_install(&sim());
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find("bprom: the card at I/O base 2E0 stopped answering during the run"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(work / "gone.bin"));
    }
}

TEST_F(CliCommands, TheBaseComesFromTheOptionElseTheSettingsFile) {
    SimOptions options;
    options.dip = 0x230;
    install_sim(options);
    EXPECT_EQ(cli({"blank"}).code, 3);
    put(settings_file_name(), "3\n0\n0\n0\n0\n");   // bprom.DAT for the program
    EXPECT_EQ(cli({"blank"}).code, 0);
    EXPECT_EQ(cli({"blank", "--io-base=2E0"}).code, 3);
    EXPECT_EQ(cli({"blank", "--io-base=230"}).code, 0);
    EXPECT_EQ(get(settings_file_name()), "3\n0\n0\n0\n0\n");   // read, never written
    port_bus_install(nullptr);   // BPROM_CARD=none
    const CliResult r = cli({"blank", "--io-base=230"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "bprom: no programmer card answers at I/O base 230\n");
}

// A file name of about 300 characters (five folders of 50-character names), as a user's deep
// folder gives one: every summary that names it, or follows it, is said whole.
TEST_F(CliCommands, ALongFileNameLeavesEverySummaryWhole) {
    std::string folder;
    for (char c = 'a'; c < 'f'; ++c) folder += std::string(50, c) + "/";
    std::filesystem::create_directories(work / folder);
    const std::string in = folder + std::string(40, 'i') + ".bin";
    const std::string out = folder + std::string(40, 'o') + ".bin";
    ASSERT_GE(in.size(), 295u);
    const auto image = words_of({{0x005, 0x3}, {0x1FF, 0xF}});
    put(in, binary(image));
    set_chip_words(words_of({}));
    const ToolDigests digests = tool_digests(image);
    char least[16];
    std::snprintf(least, sizeof least, "%.1f",
                  static_cast<double>(program_least_us(selected_type(), 6, 2, FinalVerify::margins)) / 1e6);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } steps[] = {
        {{"program", "--dry-run", in},
         "bprom: dry run: 6 fuses to blow in 2 words of the MH74S571, about " + std::string(least) +
             " s with the verify at 4.5 V and 5.5 V; nothing was programmed\n"},
        {{"program", in},
         "bprom: programmed " + in + " into the MH74S571: 6 fuses blown in 2 words; 6 pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V\n"},
        {{"program", in},
         "bprom: nothing to program: the MH74S571 holds " + in + " already; all 512 words verify at 4.5 V and 5.5 V\n"},
        {{"verify", in}, "bprom: the MH74S571 matches " + in + "\n"},
        {{"read", out}, "bprom: read 512 words of the MH74S571 into " + out + ": checksum 0012, CRC-32 " + digests.crc32 + ", SHA-1 " +
                                digests.sha1 + "\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args[0]);
        const CliResult r = cli(step.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, step.err);
    }
    EXPECT_EQ(get(out), binary(image));
}

// Every file read writes reads back through the project's readers as the chip's words.
TEST_F(CliCommands, EveryFileWrittenReadsBackAsTheChip) {
    std::vector<uint8_t> chip(512);
    for (int a = 0; a < 512; ++a) chip[a] = static_cast<uint8_t>((a ^ (a >> 4)) & 0x0F);
    set_chip(chip);
    const struct {
        std::vector<std::string> args;
        const char* file;   // "" for standard output
        FileFormat format;
        uint32_t offset;
    } cases[] = {
        {{"read", "a.bin"}, "a.bin", FileFormat::binary, 0},
        {{"read", "a.hex"}, "a.hex", FileFormat::intel, 0},
        {{"read", "a.s19"}, "a.s19", FileFormat::motorola, 0},
        {{"read", "-f", "ihex", "noext"}, "noext", FileFormat::intel, 0},
        {{"read", "--offset=12340", "a.ihx"}, "a.ihx", FileFormat::intel, 0x12340},
        {{"read", "--offset", "FFFFFE00", "a.srec"}, "a.srec", FileFormat::motorola, 0xFFFFFE00},
        {{"read", "-"}, "", FileFormat::binary, 0},
        {{"read", "-f", "srec", "-"}, "", FileFormat::motorola, 0},
        {{"read", "--", "-x.hex"}, "-x.hex", FileFormat::intel, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string text = *c.file ? get(c.file) : r.out;
        if (*c.file) {
            EXPECT_EQ(r.out, "");
        }
        Words back;
        EXPECT_EQ(records_read(c.format, text, back).bad_line, 0);
        ASSERT_EQ(back.got.size(), 512u);
        for (int a = 0; a < 512; ++a) EXPECT_EQ(back.got[c.offset + a], chip[a]) << a;
        // And check, the command line's own reader, finds the whole chip in it.
        if (*c.file) {
            char offset[32];
            std::snprintf(offset, sizeof offset, "--offset=%X", static_cast<unsigned>(c.offset));
            const CliResult again = cli({"check", std::string("./") + c.file, offset});
            EXPECT_EQ(again.code, 0) << again.err;
            EXPECT_NE(again.out.find("words:    512 of 512 given"), std::string::npos) << again.out;
        }
    }
    // Nothing but the files themselves: every temporary was renamed away.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "a.hex", "a.s19", "noext", "a.ihx", "a.srec", "-x.hex"}));
    expect_socket_down_and_no_fault();
}

TEST_F(CliCommands, AFileThatCannotBeWrittenIsExitTwoAndTheOldFileStays) {
    put("keep.bin", "old");
    std::filesystem::create_directories(work / "ro");
    const CliResult missing = cli({"read", "no/such/folder/out.bin"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("bprom: no/such/folder/out.bin: cannot create a file beside it: No such file or directory; nothing was changed"),
              std::string::npos)
        << missing.err;
    const CliResult bad = cli({"read", "--offset=10", "keep.bin"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "bprom: --offset has no meaning for a binary file; give -f ihex or -f srec\n");
    EXPECT_EQ(get("keep.bin"), "old");
    const CliResult high = cli({"read", "--offset=FFFFFF00", "x.hex"});
    EXPECT_EQ(high.code, 2);
    EXPECT_NE(high.err.find("leaves no room for 512 words"), std::string::npos);
    std::filesystem::create_directory(work / "adir.bin");
    const CliResult folder = cli({"read", "adir.bin"});
    EXPECT_EQ(folder.code, 2);
    EXPECT_EQ(folder.err, "bprom: adir.bin: is a directory, not a file to write; nothing was changed\n");
}

// A link at the target is written through, as a tool that opens its output would; the link stays.
TEST_F(CliCommands, ALinkAtTheTargetIsWrittenThrough) {
    std::filesystem::create_directory(work / "roms");
    put("roms/real.hex", "old");
    std::filesystem::create_symlink("roms/real.hex", work / "link.hex");
    set_chip(words_of({{0x003, 0x7}}));
    const CliResult r = cli({"read", "link.hex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(work / "link.hex"));
    Words back;
    EXPECT_EQ(records_read(FileFormat::intel, get("roms/real.hex"), back).bad_line, 0);
    EXPECT_EQ(back.got[3], 0x7);
    EXPECT_EQ(back.got.size(), 512u);
}

TEST_F(CliCommands, ProgressOnlyOnATerminalAndErasedAtTheEnd) {
    put("image.bin", binary(words_of({{0x010, 0x3}})));
    const CliResult plain = cli({"verify", "image.bin"});
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    const CliResult quiet = cli({"verify", "-q", "image.bin"}, "", true);
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos);

    const CliResult shown = cli({"program", "image.bin"}, "", true);
    EXPECT_EQ(shown.code, 0);
    // In virtual time a line is drawn at each phase and every 32nd step, always in place.
    std::vector<std::string> draws;
    size_t at = 0;
    while ((at = shown.err.find("\rbprom: ", at)) != std::string::npos) {
        const size_t end = shown.err.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        draws.push_back(shown.err.substr(at + 1, end - at - 1));
        at = end;
    }
    ASSERT_GE(draws.size(), 4u);
    // The phases in their order, each name in a column of its own width.
    std::vector<std::string> phases;
    for (const std::string& d : draws) {
        const std::string phase = d.substr(7, 12);
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        EXPECT_EQ(d.substr(19, 2), " [") << d;
        EXPECT_LE(d.size(), 79u) << d;
        EXPECT_NE(d.find("%  word "), std::string::npos) << d;
        EXPECT_NE(d.find(" s left"), std::string::npos) << d;
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"reading     ", "programming ", "verify 4.5 V", "verify 5.5 V"}));
    // One line at each phase and at each power-down, and one every 32nd of the 3 x 512 words read.
    EXPECT_LE(draws.size(), 4 + 3 * 512 / 32 + 3u);
    // Erased before the summary, which stands on a line of its own.
    const std::string tail =
        "\r\x1b[Kbprom: programmed image.bin into the MH74S571: 2 fuses blown in 1 word; 2 pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V\n";
    ASSERT_GE(shown.err.size(), tail.size());
    EXPECT_EQ(shown.err.substr(shown.err.size() - tail.size()), tail);
    // With --no-margins, the one verify at the nominal supply in the programming's power-up.
    const CliResult nominal = cli({"program", "--no-margins", "image.bin"}, "", true);
    EXPECT_NE(nominal.err.find("\rbprom: reading      ["), std::string::npos);
    EXPECT_EQ(nominal.err.find("\rbprom: verify "), std::string::npos);
}

TEST(CliProgress, RedrawnAtMostTenTimesASecondOfTheClock) {
    EXPECT_FALSE(Progress::due(false, 1099999, 1000000, 100));
    EXPECT_TRUE(Progress::due(false, 1100000, 1000000, 1));
    EXPECT_FALSE(Progress::due(true, 9000000, 0, 31));   // virtual time: by the steps
    EXPECT_TRUE(Progress::due(true, 0, 0, 32));
}

// read into what is not a regular file: a device or a FIFO with a reader takes the image in
// place and stays what it is; a FIFO nobody reads, a block device, a socket and a folder are
// refused before the card is touched; a FIFO whose reader goes away during the read fails the
// write and says so (the target may then hold part of it, so "nothing was changed" is not said).
TEST_F(CliCommands, ReadWritesADeviceOrAFifoInPlaceAndRefusesTheRest) {
    namespace fs = std::filesystem;
    SKIP_UNLESS(make_one_of_each_kind(work, ".hex"));
    fs::create_symlink("NULL.hex", work / "link.hex");
    set_chip(words_of({{0x003, 0x7}}));
    const std::string image = as_file(FileFormat::intel, words_of({{0x003, 0x7}}));
    const struct {
        const char* name;
        int code;
        const char* err;   // "": the summary
        bool card;         // the card was driven
        fs::file_type stays;
    } cases[] = {
        {"NULL.hex", 0, "", true, fs::file_type::character},
        {"link.hex", 0, "", true, fs::file_type::symlink},
        {"FIFO.hex", 0, "", true, fs::file_type::fifo},
        {"GONE.hex", 2, "bprom: GONE.hex: cannot write it whole: Broken pipe\n", true, fs::file_type::fifo},
        {"LONELY.hex", 2, "bprom: LONELY.hex: is a FIFO that nobody reads; nothing was changed\n", false, fs::file_type::fifo},
        {"BLOCK.hex", 2, "bprom: BLOCK.hex: is a block device, not a file to write; nothing was changed\n", false,
         fs::file_type::block},
        {"SOCK.hex", 2, "bprom: SOCK.hex: is a socket, not a file to write; nothing was changed\n", false,
         fs::file_type::socket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ports().clear();
        FifoReader reader(work / "FIFO.hex");
        const FifoReaderThatLeaves leaves(work / "GONE.hex");
        ASSERT_TRUE(leaves.reading());
        const CliResult r = cli({"read", c.name});
        EXPECT_EQ(r.code, c.code);
        if (*c.err) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.rfind("bprom: read 512 words of the MH74S571 into " + std::string(c.name), 0), 0u) << r.err;
        }
        EXPECT_EQ(!ports().registers().empty(), c.card);
        EXPECT_EQ(reader.done(), std::string(c.name) == "FIFO.hex" ? image : "");
        EXPECT_EQ(leaves.writer_came(), std::string(c.name) == "GONE.hex");
        EXPECT_EQ(leaves.broken_pipe_signals(), 0);
        EXPECT_EQ(fs::symlink_status(work / c.name).type(), c.stays);
    }
    EXPECT_TRUE(fs::is_character_file(work / "NULL.hex"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"NULL.hex", "GONE.hex", "BLOCK.hex", "SOCK.hex", "FIFO.hex", "LONELY.hex",
                                            "link.hex"}));
    expect_socket_down_and_no_fault();
}

// An output that cannot be had is found before the card is touched (not after the whole
// read); a name as long as a folder takes gets a temporary that fits, and none is left.
TEST_F(CliCommands, ReadFindsOutAboutItsOutputBeforeTheCardAndFitsAnyName) {
    const CliResult missing = cli({"read", "nodir/x.hex"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "bprom: nodir/x.hex: cannot create a file beside it: No such file or directory; nothing was changed\n");
    EXPECT_EQ(ports().size(), 0u);

    const std::string longest = std::string(251, 'n') + ".hex";   // 255 characters
    set_chip(words_of({{0x1FF, 0x9}}));
    const CliResult r = cli({"read", "-q", longest});
    EXPECT_EQ(r.code, 0) << r.err;
    Words back;
    EXPECT_EQ(records_read(FileFormat::intel, get(longest), back).bad_line, 0);
    EXPECT_EQ(back.got[0x1FF], 0x9);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{longest});
}

// A writable file in a folder that takes no new file, as a user without root's rights: the
// command line rewrites it in place, as the save screen does.
TEST_F(CliCommands, AWritableFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    namespace fs = std::filesystem;
    put("out.bin", "old");
    fs::permissions(work / "out.bin", fs::perms::all);
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    fs::permissions(tmp, rx);
    fs::permissions(work, rx);
    set_chip(words_of({{0x000, 0x5}}));
    const uid_t before = static_cast<uid_t>(setfsuid(65534));
    const CliResult r = cli({"read", "-q", "out.bin"});
    const CliResult fresh = cli({"read", "-q", "new.bin"});
    setfsuid(before);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("out.bin"), binary(words_of({{0x000, 0x5}})));
    EXPECT_EQ(fresh.code, 2);
    EXPECT_EQ(fresh.err, "bprom: new.bin: cannot create a file beside it: Permission denied; nothing was changed\n");
}

// A standard stream closed when the program started: a command that needs it says so and
// exits 2, before the card where that can be known; one that has nothing for it runs.
TEST_F(CliCommands, AClosedStandardStreamIsSaidNotUsed) {
    put("image.bin", binary(words_of({})));
    set_chip(words_of({{0x010, 0x1}, {0x020, 0x2}}));
    out_closed = true;
    const CliResult read = cli({"read", "-"});
    EXPECT_EQ(read.code, 2);
    EXPECT_EQ(read.err, "bprom: (standard output) is closed: nothing was read\n");
    EXPECT_EQ(ports().size(), 0u);
    const CliResult blank = cli({"blank"});
    EXPECT_EQ(blank.code, 2);
    EXPECT_EQ(blank.err, "bprom: (standard output) is closed: 2 lines not written\nbprom: 2 of 512 words are not blank\n");
    const CliResult verify = cli({"verify", "image.bin"});
    EXPECT_EQ(verify.code, 2);
    EXPECT_EQ(read.out + blank.out + verify.out, "");
    set_chip(words_of({}));
    EXPECT_EQ(cli({"blank"}).code, 0);   // no line to write
    EXPECT_EQ(cli({"verify", "image.bin"}).code, 0);
    out_closed = false;

    in_closed = true;
    ports().clear();
    for (const char* command : {"check", "program", "verify"}) {
        SCOPED_TRACE(command);
        const CliResult r = cli({command, "-"}, binary(words_of({{0x000, 0xF}})));
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "bprom: (standard input) is closed: nothing to read\n");
    }
    EXPECT_EQ(ports().size(), 0u);
    EXPECT_EQ(cli({"check", "image.bin"}).code, 0);
    expect_socket_down_and_no_fault();
}

// The progress line fits the terminal: the bar shortens, then goes, then the word; narrower
// than the phase, the percentage and the time left, there is no line at all.
TEST_F(CliCommands, TheProgressLineFitsTheTerminal) {
    const struct {
        int columns;
        size_t longest;     // of a line drawn; 0: none drawn
        const char* holds;  // a part each line has
    } cases[] = {
        {120, 75, "] "}, {80, 75, "] "}, {63, 62, "] "}, {60, 48, "  word "}, {40, 38, " s left"}, {38, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        columns = c.columns;
        const CliResult r = cli({"blank"}, "", true);
        EXPECT_EQ(r.code, 0);
        size_t longest = 0;
        for (size_t at = 0; (at = r.err.find("\rbprom: ", at)) != std::string::npos;) {
            const size_t end = r.err.find("\x1b[K", at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = r.err.substr(at + 1, end - at - 1);
            EXPECT_LT(line.size(), static_cast<size_t>(c.columns)) << line;
            EXPECT_NE(line.find(c.holds), std::string::npos) << line;
            EXPECT_NE(line.find('%'), std::string::npos) << line;
            longest = std::max(longest, line.size());
            at = end;
        }
        EXPECT_EQ(longest, c.longest);
        if (c.longest == 0) {
            EXPECT_EQ(r.err, "bprom: the MH74S571 is blank\n");
        }
    }
}

// Each command that touches the card takes its lock before its first port access and lets
// it go at its end; while another program holds it, the command is refused at once with 3
// and the holder named, the card untouched. check needs no card and no lock.
TEST_F(CliCommands, CardHeldByAnotherProgramIsRefusedUntouched) {
    const auto folder = tmp / "locks";
    std::filesystem::create_directory(folder);
    CardLockSetup setup;
    setup.folder = folder.string();
    setup.per_base = true;
    card_lock_setup(setup);
    const std::string lock = (folder / "bprom-2E0.lock").string();
    put("image.bin", binary(std::vector<uint8_t>(512, 0x3)));

    LockFile other;
    ASSERT_EQ(lock_file_take(lock, other).status, LockStatus::taken);
    const std::string refusal = "bprom: the card at I/O base 2E0 is in use (process " + std::to_string(::getpid()) + ")\n";
    const std::vector<std::vector<std::string>> touching = {
        {"read", "out.bin"}, {"program", "image.bin"}, {"program", "--dry-run", "image.bin"}, {"verify", "image.bin"}, {"blank"}};
    for (const auto& args : touching) {
        SCOPED_TRACE(args.front());
        ports().clear();
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, refusal);
        EXPECT_TRUE(ports().accesses().empty());
    }
    EXPECT_FALSE(std::filesystem::exists("out.bin"));
    EXPECT_EQ(cli({"check", "image.bin"}).code, 0);
    // Another base is another card.
    EXPECT_EQ(cli({"blank", "--io-base=2F0"}).err, "bprom: no programmer card answers at I/O base 2F0\n");

    lock_file_release(other);
    EXPECT_EQ(cli({"program", "image.bin"}).code, 0);
    EXPECT_EQ(lock_file_take(lock, other).status, LockStatus::taken) << "let go at the command's end";
    lock_file_release(other);
}
