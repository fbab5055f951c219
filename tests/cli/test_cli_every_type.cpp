// The commands on the simulated chip of each type of the library, selected as the screens select
// it (bprom.DAT): every count, message and log line takes the type's words, lines and pins, and
// the run's stops leave the record whole.
#include <bit>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "device/device_library.h"
#include "device/settings_file.h"
#include "platform/process/signals.h"

namespace {
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

unsigned fuses_in(const std::vector<uint8_t>& words) {
    unsigned n = 0;
    for (uint8_t w : words) n += static_cast<unsigned>(std::popcount(w));
    return n;
}

unsigned words_with_fuses(const std::vector<uint8_t>& words) {
    unsigned n = 0;
    for (uint8_t w : words) n += w != 0;
    return n;
}

// The number a log line gives a field, -1 when it has none.
long log_number(const std::string& line, const std::string& field) {
    const size_t at = line.find("\"" + field + "\":");
    if (at == std::string::npos) return -1;
    return std::stol(line.substr(at + field.size() + 3));
}
}  // namespace

class CliEveryType : public CliTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        CliTest::SetUp();
        use_chip_type(type().name);
        int16_t m = 0, t = 0;
        ASSERT_TRUE(library_find(type().name, m, t));
        put(settings_file_name(), "E\n" + std::to_string(m) + "\n" + std::to_string(t) + "\n0\n0\n");
    }
    const DeviceType& type() const { return DEVICE_TABLE[GetParam()]; }
    uint32_t words() const { return static_cast<uint32_t>(type().word_count); }
    uint32_t last() const { return words() - 1; }
    std::string name() const { return type().name; }
    std::string count_of_words() const { return std::to_string(words()); }
    // The words of the chip of the type, bits 0-3 of its chip file.
    std::vector<uint8_t> chip() {
        std::vector<uint8_t> v(words());
        for (uint32_t a = 0; a < words(); ++a) v[a] = sim().chip_byte(static_cast<int>(a)) & 0x0F;
        return v;
    }
    std::vector<uint8_t> blank() const { return std::vector<uint8_t>(words(), 0); }
    std::vector<uint8_t> with(std::map<uint32_t, uint8_t> set) const {
        std::vector<uint8_t> w = blank();
        for (auto [a, v] : set) w[a] = v;
        return w;
    }
    void expect_socket_down_and_no_fault() {
        EXPECT_FALSE(sim().pin_switched(type().pins.supply, PIN_VCC));
        EXPECT_FALSE(sim().pin_switched(type().pins.supply, PIN_VPP));
        EXPECT_EQ(sim().vcc_rail(), 0.0);
        EXPECT_EQ(sim().vpp_rail(), 0.0);
        EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
    }
};

TEST_P(CliEveryType, EachCommandReachesItsExitCodes) {
    const std::vector<uint8_t> image = with({{0x005, 0x3}, {last(), 0xF}});
    const ToolDigests digests = tool_digests(image);
    const std::string all = "all " + count_of_words() + " words verify at 4.5 V and 5.5 V\n";
    const struct {
        const char* what;
        std::vector<uint8_t> chip;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;   // a part of standard error
    } cases[] = {
        {"blank chip", blank(), {"blank"}, 0, "", "bprom: the " + name() + " is blank\n"},
        {"not blank", image, {"blank"}, 1, "005: found 3\n" + hex(last(), 3) + ": found F\n",
         "bprom: 2 of " + count_of_words() + " words are not blank\n"},
        {"verify equal", image, {"verify", "image.bin"}, 0, "", "bprom: the " + name() + " matches image.bin\n"},
        {"verify differs", with({{0x005, 0x1}, {0x0A0, 0x8}}), {"verify", "image.bin"}, 1,
         "005: expected 3, found 1\n0A0: expected 0, found 8\n" + hex(last(), 3) + ": expected F, found 0\n",
         "bprom: 3 of " + count_of_words() + " words differ\n"},
        {"read", image, {"read", "out.bin"}, 0, "",
         "bprom: read " + count_of_words() + " words of the " + name() + " into out.bin: checksum 0012, CRC-32 " +
             digests.crc32 + ", SHA-1 " + digests.sha1 + "\n"},
        {"program", blank(), {"program", "image.bin"}, 0, "",
         "bprom: programmed image.bin into the " + name() + ": 6 fuses blown in 2 words; 6 pulses given, the longest 4.0 ms; " + all},
        {"program again", image, {"program", "image.bin"}, 0, "",
         "bprom: nothing to program: the " + name() + " holds image.bin already; " + all},
        {"cannot be programmed", with({{0x005, 0x7}}), {"program", "image.bin"}, 1, "005: expected 3, found 7\n",
         "bprom: 1 word has a fuse blown where image.bin wants it intact; nothing was programmed\n"},
        {"bad file", blank(), {"verify", "nothing.bin"}, 2, "", "bprom: nothing.bin: cannot open: "},
        {"no card there", blank(), {"blank", "--io-base", "200"}, 3, "",
         "bprom: no programmer card answers at I/O base 200\n"},
        {"check", blank(), {"check", "image.bin"}, 0,
         "file:     image.bin\nformat:   binary\ntype:     " + name() + ", " + count_of_words() + " x 4\nrange:    000-" +
             hex(last(), 3) + "\nwords:    " + count_of_words() + " of " + count_of_words() + " given\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("image.bin", binary(image));
        set_chip(c.chip);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        expect_socket_down_and_no_fault();
    }
    EXPECT_EQ(get("out.bin"), binary(image));
}

// What a read-back and the margins find is pulsed again within the type's retry budget, and
// the log counts what the chip got: the fuses the read-backs saw blown, every pulse, the
// supplies verified, the marginal fuse.
TEST_P(CliEveryType, ProgramRetriesAndMendsWithinTheTypesBudgetAndLogsWhatTheChipGot) {
    std::vector<uint8_t> image = varied_image(11, words());
    image[0x010] |= 0x1;   // slow: blows at its second pulse
    image[0x03A] |= 0x4;   // weak at 4.5 V: found by the margin, pulsed again
    put("image.bin", binary(image));
    plant("slow=010.0@2,weak=03A.2@4.5");
    const CliResult r = cli({"program", "image.bin", "--log", "tray.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    const unsigned fuses = fuses_in(image), given = fuses + 2;
    EXPECT_EQ(r.err, "bprom: 03A: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n"
                     "bprom: programmed image.bin into the " + name() + ": " + std::to_string(fuses) + " fuses blown in " +
                         std::to_string(words_with_fuses(image)) + " words; " + std::to_string(given) +
                         " pulses given, the longest 4.0 ms; all " + count_of_words() +
                         " words verify at 4.5 V and 5.5 V; verified, with 1 marginal fuse\n");
    EXPECT_EQ(chip(), image);
    const std::string line = get("tray.log");
    EXPECT_EQ(log_number(line, "fuses_blown"), static_cast<long>(fuses));
    EXPECT_EQ(log_number(line, "pulses"), static_cast<long>(given));
    EXPECT_NE(line.find("\"device\":\"" + name() + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"margins\":[4.5,5.5]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"result\":\"marginal\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"marginal\":"), std::string::npos) << line;
    expect_socket_down_and_no_fault();

    // A fuse that never blows gets the type's rounds and no more.
    std::vector<uint8_t> guarded = blank();
    guarded[0x020] = 0x20;   // bit 1 will not blow
    set_chip(guarded);
    put("one.bin", binary(with({{0x020, 0x2}})));
    const CliResult failed = cli({"program", "--no-margins", "one.bin"});
    EXPECT_EQ(failed.code, 1);
    const int rounds = 1 + type().retries;
    EXPECT_EQ(failed.out, "020: bit 1 did not blow\n020: expected 2, found 0\n");
    EXPECT_NE(failed.err.find("1 fuse did not blow after " + std::to_string(rounds) + " pulses each"), std::string::npos)
        << failed.err;
    ports().clear();
    EXPECT_EQ(cli({"program", "--no-margins", "one.bin"}).code, 1);
    EXPECT_EQ(pulses(), rounds);
}

// The diagnoses of every read name the type's own lines and pins: a stuck address line in
// read (its halves alike) and verify, a stuck data line in blank and verify, a flaky one in
// read, verify and program's refusal, a line that does not reach the chip in program, an
// empty socket in read; and a chip of varied words in a good socket names none.
TEST_P(CliEveryType, TheDiagnosesOfEveryReadNameTheTypesLinesAndPins) {
    const std::vector<uint8_t> image = varied_image(12, words());
    put("image.bin", binary(image));
    put("all.bin", binary(std::vector<uint8_t>(words(), 0xF)));
    const int top = type().address_lines - 1;
    const std::string a_top = "address line A" + std::to_string(top) + " (socket pin " +
                              std::to_string(type().pins.address[top]) + ")";
    const auto pin = [&](int k) { return std::to_string(type().pins.data[k]); };
    const struct {
        const char* what;
        std::vector<uint8_t> chip;   // bits 4-7: fuses that will not blow
        std::string faults;
        std::vector<std::string> args;
        int code;
        const char* result;
        std::string line;            // "": none at all
    } cases[] = {
        {"a good chip, read", image, "", {"read", "out.bin"}, 0, "ok", ""},
        {"a good chip, verify", image, "", {"verify", "--margins", "image.bin"}, 0, "ok", ""},
        {"a stuck address line, read", image, "stuck=A" + std::to_string(top) + "@0", {"read", "out.bin"}, 0, "ok",
         "bprom: the words read the same with " + a_top + " at 0 and at 1: the line may be stuck, or the chip holds its "
         "data twice (a small program burned twice)\n"},
        {"a stuck address line, verify", image, "stuck=A" + std::to_string(top) + "@0", {"verify", "image.bin"}, 1,
         "line-fault", "bprom: the chip reads as if " + a_top + " were stuck at 0\n"},
        {"D2 at 1, blank", blank(), "stuck=D2@1", {"blank"}, 1, "not-blank",
         "bprom: data line D2 (socket pin " + pin(2) + ") reads 1 in every word: the line may be stuck at 1, or every "
         "word has bit 2 blown\n"},
        {"D2 at 1, verify", image, "stuck=D2@1", {"verify", "image.bin"}, 1, "line-fault",
         "bprom: data line D2 (socket pin " + pin(2) + ") reads 1 in every word\n"},
        {"D1 flaky, read", image, "flaky=D1@10", {"read", "out.bin"}, 1, "unstable",
         "bprom: every unstable bit is on D1 (socket pin " + pin(1) + "): a bad contact?\n"},
        {"D1 flaky, verify", image, "flaky=D1@10", {"verify", "image.bin"}, 1, "line-fault",
         "bprom: every differing bit is on D1 (socket pin " + pin(1) + "), read 1 for 0 and 0 for 1: a bad contact?\n"},
        {"D1 flaky, program on a blank chip", blank(), "flaky=D1@10", {"program", "image.bin"}, 1, "line-fault",
         "bprom: every unstable bit is on D1 (socket pin " + pin(1) + "): a bad contact?\n"},
        {"bit 3 never blows", std::vector<uint8_t>(words(), 0x80), "", {"program", "all.bin"}, 1, "no-fuse-blew",
         "bprom: bit 3 did not blow in 8 words while the other bits did: data line D3 does not reach the chip (socket "
         "pin " + pin(3) + ")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(c.chip);
        plant(c.faults);
        std::remove((work / "d.log").c_str());
        std::vector<std::string> args = c.args;
        args.push_back("--log=d.log");
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(get("d.log").find("\"diagnoses\""), std::string::npos) << get("d.log");
        } else {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        }
        EXPECT_NE(get("d.log").find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << get("d.log");
        expect_socket_down_and_no_fault();
    }
    use_empty_socket();
    const CliResult empty = cli({"read", "out.bin"});
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.err.find("bprom: every word reads F"), std::string::npos) << empty.err;
    EXPECT_EQ(get("out.bin"), std::string(words(), '\x0F'));
    EXPECT_EQ(cli({"read", "--empty-ok", "-q", "out.bin"}).code, 0);
}

// A termination signal in the middle of a program run: the socket down at once, the line
// naming the word, and the log counting every pulse given and the fuses the read-backs saw.
TEST_P(CliEveryType, ASignalStopsAProgramRunAndTheLogCountsWhatTheChipGot) {
    const std::vector<uint8_t> image(words(), 0x3);   // two fuses a word
    put("image.bin", binary(image));
    RaiseAt trigger(SIGTERM, 7, true);   // the 7th train: word 003, bit 0
    port_log_attach(&trigger);
    const CliResult r = cli({"program", "--log", "stop.log", "image.bin"});
    port_log_detach(&trigger);
    EXPECT_EQ(r.code, 128 + SIGTERM);
    EXPECT_EQ(r.err, "bprom: program stopped by SIGTERM at word 003 while programming; the socket is powered down; the "
                     "fuses blown so far stay blown\n");
    expect_socket_down_and_no_fault();
    const std::string line = get("stop.log");
    EXPECT_EQ(log_number(line, "pulses"), 7);        // counted as it began
    EXPECT_EQ(log_number(line, "fuses_blown"), 6);   // words 000-002, read back
    EXPECT_EQ(log_number(line, "pulsed_unverified"), 1);   // word 003's bit 0, not read back
    EXPECT_NE(line.find("\"result\":\"stopped\""), std::string::npos) << line;
    EXPECT_EQ(sim().fuses_blown().size(), 6u);
    signals_reset();
    // A second run finishes it.
    const CliResult second = cli({"program", "image.bin"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(chip(), image);
}

// A pulse past the type's stop limit stops the run at once, named with its word and bit.
TEST_P(CliEveryType, ThePulseWatchdogStopsTheRunAtOnce) {
    put("image.bin", binary(std::vector<uint8_t>(words(), 0x1)));
    plant("late=3@7");
    const CliResult r = cli({"program", "--log", "w.log", "image.bin"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.rfind("bprom: 002: bit 0 pulse lasted 11.0 ms, longer than the 10 ms the chip can take\n"
                          "bprom: program stopped at word 002 while programming, by the pulse watchdog; the socket is "
                          "powered down; the fuses blown so far stay blown\n",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(sim().pin_switched(type().pins.supply, PIN_VPP));
    const std::string line = get("w.log");
    EXPECT_NE(line.find("\"result\":\"pulse-too-long\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"stressed\":true"), std::string::npos) << line;
    EXPECT_EQ(log_number(line, "pulses"), 3);
}

// The passes of read voted bit by bit; the words they read differently named with each pass's.
TEST_P(CliEveryType, AFlakyLineReadsUnstableInItsBitOnly) {
    const std::vector<uint8_t> image = varied_image(13, words());
    set_chip(image);
    plant("flaky=D1@10");
    const CliResult r = cli({"read", "--passes", "3", "--max-errors", "0", "out.bin"});
    EXPECT_EQ(r.code, 1);
    const size_t count_at = r.err.find(" of " + count_of_words() + " words unstable in 3 passes");
    ASSERT_NE(count_at, std::string::npos) << r.err;
    const std::string out = get("out.bin");
    ASSERT_EQ(out.size(), words());
    for (uint32_t a = 0; a < words(); ++a) EXPECT_EQ((out[a] ^ image[a]) & ~0x2, 0) << a;
}

INSTANTIATE_TEST_SUITE_P(EveryType, CliEveryType, ::testing::Range(size_t{0}, DEVICE_TABLE.size()),
                         [](const auto& info) { return std::string(DEVICE_TABLE[info.param].name); });
