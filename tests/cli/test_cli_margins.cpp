// The verify at the low and the high supply: its lines and count, verify --margins, program's
// margin passes by default with the fuses found intact there pulsed again, and the supply
// levels the card is given for each pass, read from the port log.
#include <map>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_margins.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "device/run_engine.h"

namespace {

LevelPass pass_of(int16_t code, bool margin, const std::vector<uint8_t>& found) {
    LevelPass p;
    p.vcc_code = code;
    p.margin = margin;
    std::copy(found.begin(), found.end(), p.found);
    return p;
}

// The power-ups of a run from the port log: for each, the data DAC_VCC was given, and the
// times from it to pin 28 switched onto the supply rail, from there to the programming rail
// raised, and from there to the first word read (/CE low); and whether a power-down (DAC_VCC
// data 15) followed before the next power-up.
struct PowerUp {
    int vcc_data = -1;
    int64_t to_pin28 = -1, to_vpp = -1, to_read = -1;
    bool powered_down = false;
};

std::vector<PowerUp> power_ups(const std::vector<std::string>& log_lines) {
    std::vector<PowerUp> ups;
    int selected = -1;
    uint8_t ed = 0, e3 = 0xFF;
    uint64_t level_at = 0, pin28_at = 0, vpp_at = 0;
    enum { idle, level_set, pin28_on, vpp_up, reading } state = idle;
    for (const std::string& line : log_lines) {
        unsigned long long t = 0;
        char dir[8] = "";
        unsigned port = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu %7s %x %x", &t, dir, &port, &value) != 4 || std::string(dir) != "out")
            continue;
        if (port == 0x2E0) {
            selected = static_cast<int>(value);
            continue;
        }
        if (port != 0x2E2) continue;
        if (selected == 0xE7 && value > 15) {   // a supply level (the detection's values are below 15)
            ups.push_back({static_cast<int>(value)});
            level_at = t;
            state = level_set;
        } else if (selected == 0xE7 && value == 15 && !ups.empty()) {
            ups.back().powered_down = true;
            state = idle;
        } else if (selected == 0xED) {
            if (state == level_set && (value & 0x80) && !(ed & 0x80)) {
                ups.back().to_pin28 = static_cast<int64_t>(t - level_at);
                pin28_at = t;
                state = pin28_on;
            }
            ed = static_cast<uint8_t>(value);
        } else if (selected == 0xE5 && state == pin28_on && value > 6) {
            ups.back().to_vpp = static_cast<int64_t>(t - pin28_at);
            vpp_at = t;
            state = vpp_up;
        } else if (selected == 0xE3) {
            if (state == vpp_up && (e3 & 0x01) && !(value & 0x01)) {   // pin 25, /CE, low
                ups.back().to_read = static_cast<int64_t>(t - vpp_at);
                state = reading;
            }
            e3 = static_cast<uint8_t>(value);
        }
    }
    return ups;
}

class CliMarginTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        put("ramp.bin", binary(ramp_image()));
    }
    // The chip programmed with the ramp on an ideal socket, then the faults planted.
    void programmed_then(const std::string& faults) {
        set_chip(ramp_image());
        plant(faults);
        ports().clear();
    }
};

}  // namespace

TEST(CliMargins, LinesWordByWordAndTheCountAtEachSupply) {
    std::vector<uint8_t> image(512, 0);
    image[0x010] = 0x7;
    image[0x020] = 0x3;
    image[0x1FF] = 0xF;
    auto low = image, high = image;
    low[0x010] = 0x3;    // bit 2 intact at 4.5 V
    low[0x1FF] = 0xB;
    high[0x010] = 0xF;   // bit 3 blown where the image wants it intact
    const std::vector<LevelPass> passes = {pass_of(50, false, image), pass_of(45, true, low), pass_of(55, true, high)};
    EXPECT_EQ(pass_difference_lines(image, passes),
              (std::vector<std::string>{"010: expected 7, found 3 at 4.5 V\n", "010: expected 7, found F at 5.5 V\n",
                                        "1FF: expected F, found B at 4.5 V\n"}));
    EXPECT_EQ(words_differing(image, passes), 2u);
    EXPECT_EQ(pass_count_line(image, passes), "2 of 512 words differ: 0 at 5.0 V, 2 at 4.5 V, 1 at 5.5 V");
    EXPECT_EQ(supplies_text(passes), "5.0 V, 4.5 V and 5.5 V");
    EXPECT_EQ(supplies_text(std::span(passes).subspan(1)), "4.5 V and 5.5 V");
    // What a further pulse may mend: only the fuses found intact where the image wants them blown.
    EXPECT_EQ(fuses_found_intact(selected_type(), image, passes, 0x010), 0x4);
    EXPECT_EQ(fuses_found_intact(selected_type(), image, passes, 0x1FF), 0x4);
    EXPECT_EQ(fuses_found_intact(selected_type(), image, passes, 0x020), 0x0);
    // At the nominal supply alone, today's lines and count.
    auto nominal = image;
    nominal[0x020] = 0x1;
    const std::vector<LevelPass> one = {pass_of(50, false, nominal)};
    EXPECT_EQ(pass_difference_lines(image, one), (std::vector<std::string>{"020: expected 3, found 1\n"}));
    EXPECT_EQ(pass_count_line(image, one), "1 of 512 words differ");
    EXPECT_EQ(supply_text(40), "4.0 V");
    EXPECT_EQ(supply_text(60), "6.0 V");
}

// A fuse weak at 4.5 V (it reads blown at 5.0 V and intact at 4.48 V) against each way of
// verifying: only a pass at or below it finds it.
TEST_F(CliMarginTest, VerifyFindsAWeakFuseOnlyAtTheLowSupply) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {{"verify", "ramp.bin"}, 0, "", "bprom: the MH74S571 matches ramp.bin\n"},
        {{"verify", "--margins", "ramp.bin"}, 1, "001: expected 7, found 3 at 4.5 V\n",
         "bprom: 1 of 512 words differ: 0 at 5.0 V, 1 at 4.5 V, 0 at 5.5 V\n"},
        {{"verify", "--vcc-high=5.8", "ramp.bin"}, 1, "001: expected 7, found 3 at 4.5 V\n",
         "bprom: 1 of 512 words differ: 0 at 5.0 V, 1 at 4.5 V, 0 at 5.8 V\n"},
        {{"verify", "--vcc-low", "4.9", "ramp.bin"}, 0, "", "bprom: the MH74S571 matches ramp.bin at 5.0 V, 4.9 V and 5.5 V\n"},
        {{"verify", "--vcc-low", "4", "-q", "ramp.bin"}, 1, "001: expected 7, found 3 at 4.0 V\n",
         "bprom: 1 of 512 words differ: 0 at 5.0 V, 1 at 4.0 V, 0 at 5.5 V\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        programmed_then("weak=001.2@4.5");
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.code == 0) {
            EXPECT_EQ(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
        } else {
            EXPECT_NE(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
        }
        EXPECT_EQ(pulses(), 0);
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        EXPECT_TRUE(sim().faults().empty());
    }
}

// Several words at several supplies: one line each, together within --max-errors; the count
// always whole.
TEST_F(CliMarginTest, MarginLinesShareMaxErrors) {
    // Ramp words 001 = 7, 002 = E, 003 = 5, 005 = 3: 002 and 005 read a fuse intact at 5.0 V
    // and 4.5 V, 001 and 003 at 4.5 V only.
    programmed_then("weak=001.2@4.5, weak=002.1@5.2, weak=003.0@4.6, weak=005.1@5.1");
    const std::string all =
        "001: expected 7, found 3 at 4.5 V\n"
        "002: expected E, found C\n"
        "002: expected E, found C at 4.5 V\n"
        "003: expected 5, found 4 at 4.5 V\n"
        "005: expected 3, found 1\n"
        "005: expected 3, found 1 at 4.5 V\n";
    const std::string count = "bprom: 4 of 512 words differ: 2 at 5.0 V, 4 at 4.5 V, 0 at 5.5 V\n";
    const CliResult three = cli({"verify", "--margins", "--max-errors", "3", "ramp.bin"});
    EXPECT_EQ(three.code, 1);
    const auto lines = lines_of(all);
    EXPECT_EQ(three.out, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    EXPECT_EQ(three.err, count);
    const CliResult every = cli({"verify", "--margins", "--max-errors=0", "ramp.bin"});
    EXPECT_EQ(every.out, all);
    EXPECT_EQ(every.err, count);
}

// Each pass powers the socket up at its level with the usual sequence (the level, 100 ms, pin
// 28 on, the programming rail, 100 ms) and down after; program pulses again at 5.0 V.
TEST_F(CliMarginTest, TheSupplyLevelsOfEachPassFromThePortLog) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* faults;
        std::vector<int> levels;   // DAC_VCC data: 140 is 5.0 V, 127 4.48 V, 152 5.48 V
    } cases[] = {
        {"verify", {"verify", "ramp.bin"}, "", {140}},
        {"verify at the margins", {"verify", "--margins", "ramp.bin"}, "", {140, 127, 152}},
        {"other margins", {"verify", "--vcc-low=4.0", "--vcc-high=6.0", "ramp.bin"}, "", {140, 115, 165}},
        {"program", {"program", "ramp.bin"}, "", {140, 127, 152}},
        {"program, nominal verify", {"program", "--no-margins", "ramp.bin"}, "", {140}},
        {"program, no verify", {"program", "--no-verify", "ramp.bin"}, "", {140}},
        {"program mends a weak fuse", {"program", "ramp.bin"}, "weak=001.2@4.5", {140, 127, 152, 140, 127, 152}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        programmed_then(c.faults);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_FALSE(ports().overflowed);
        const std::vector<PowerUp> ups = power_ups(ports().lines());
        std::vector<int> levels;
        for (const PowerUp& u : ups) {
            levels.push_back(u.vcc_data);
            EXPECT_GE(u.to_pin28, 100000);
            EXPECT_LT(u.to_pin28, 101000);
            EXPECT_GE(u.to_vpp, 0);
            EXPECT_LT(u.to_vpp, 1000);
            EXPECT_GE(u.to_read, 100000);
            EXPECT_TRUE(u.powered_down);
        }
        EXPECT_EQ(levels, c.levels);
        EXPECT_TRUE(sim().faults().empty());
    }
}

// program on a blank chip with a fuse that fails only at a margin, or only after more pulses:
// the margin passes find it, it is pulsed again at 5.0 V within the word's retries (which the
// read-back's retries use up first) and verified again at both margins.
TEST_F(CliMarginTest, ProgramPulsesAgainWhatAMarginFindsIntactWithinTheRetries) {
    const unsigned FUSES = 1024;   // the ramp's, in 480 words
    const std::string ALL_VERIFY = "; all 512 words verify at 4.5 V and 5.5 V\n";
    const std::string MARGINAL = "; all 512 words verify at 4.5 V and 5.5 V; verified, with 1 marginal fuse\n";
    // The summary's pulses, each of the 4.0 ms the train asks for in virtual time.
    const auto given = [](unsigned n) { return "; " + std::to_string(n) + " pulses given, the longest 4.0 ms"; };
    const auto given_line = [](unsigned n) { return "bprom: " + std::to_string(n) + " pulses given, the longest 4.0 ms\n"; };
    const struct {
        const char* what;
        const char* faults;
        std::vector<std::string> extra;
        int code;
        unsigned pulses;
        std::string out, err;
    } cases[] = {
        {"weak at 4.5 V: mended", "weak=001.2@4.5", {}, 0, FUSES + 1, "",
         "bprom: 001: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n"
         "bprom: programmed ramp.bin into the MH74S571: 1024 fuses blown in 480 words" +
             given(FUSES + 1) + MARGINAL},
        {"weak at 4.5 V, no retry", "weak=001.2@4.5", {"--retries=0"}, 1, FUSES, "001: expected 7, found 3 at 4.5 V\n",
         "bprom: 1 of 512 words differ: 1 at 4.5 V, 0 at 5.5 V\n" + given_line(FUSES)},
        {"weak at 4.5 V, nominal verify only", "weak=001.2@4.5", {"--no-margins"}, 0, FUSES, "",
         "bprom: programmed ramp.bin into the MH74S571: 1024 fuses blown in 480 words" + given(FUSES) + "; all 512 words verify\n"},
        {"weak at 4.5 V, no verify", "weak=001.2@4.5", {"--no-verify"}, 0, FUSES, "",
         "bprom: programmed ramp.bin into the MH74S571: 1024 fuses blown in 480 words" + given(FUSES) + "\n"},
        {"weak at 5.6 V: the read-back pulses it again", "weak=001.2@5.6", {}, 0, FUSES + 1, "",
         "bprom: programmed ramp.bin into the MH74S571: 1024 fuses blown in 480 words" + given(FUSES + 1) + ALL_VERIFY},
        {"weak at 5.3 V, no retry: the read-back finds it", "weak=001.2@5.3", {"--vcc-high=5.2", "--retries=0"}, 1,
         FUSES, "001: bit 2 did not blow\n001: expected 7, found 3 at 4.5 V\n001: expected 7, found 3 at 5.2 V\n",
         "bprom: 1 fuse did not blow after 1 pulse each\nbprom: 1 of 512 words differ: 1 at 4.5 V, 1 at 5.2 V\n" +
             given_line(FUSES)},
        {"slow and weak in one word: the retries are shared", "slow=001.1@3,weak=001.2@4.5", {}, 1, FUSES + 2,
         "001: expected 7, found 3 at 4.5 V\n",
         "bprom: 1 of 512 words differ: 1 at 4.5 V, 0 at 5.5 V\n" + given_line(FUSES + 2)},
        {"slow and weak in one word, a retry more", "slow=001.1@3,weak=001.2@4.5", {"--retries=3"}, 0, FUSES + 3, "",
         "bprom: 001: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n"
         "bprom: programmed ramp.bin into the MH74S571: 1024 fuses blown in 480 words" +
             given(FUSES + 3) + MARGINAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(std::vector<uint8_t>(512, 0));
        plant(c.faults);
        ports().clear();
        std::vector<std::string> args = {"program", "ramp.bin"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sim().programming_pulses(), c.pulses);   // too many port events for pulses()
        EXPECT_TRUE(sim().faults().empty());
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
    }
}

// A chip that holds the image at 5.0 V is still verified at both margins, and a fuse found
// intact there is pulsed again.
TEST_F(CliMarginTest, ProgramOfAChipThatHoldsTheImageStillVerifiesAtTheMargins) {
    programmed_then("weak=1FF.3@4.6");   // 1FF is F
    const CliResult r = cli({"program", "ramp.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "bprom: 1FF: bit 3 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n"
              "bprom: programmed ramp.bin into the MH74S571: no fuse was missing at 5.0 V; 1 pulse given, the longest "
              "4.0 ms; all 512 words verify at 4.5 V and 5.5 V; verified, with 1 marginal fuse\n");
    EXPECT_EQ(pulses(), 1);
    const auto notes = ports().sim_notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), "fuse at 1FF bit 3 made whole"), notes.end());
    EXPECT_EQ(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
}
