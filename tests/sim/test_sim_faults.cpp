// Faults planted in the simulated chip: the descriptions taken and refused, and what each
// fault does to the chip as the card sees it through the port bus.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "sim/sim_faults.h"
#include "sim/sim_fixture.h"
#include "support/fixture.h"

using namespace sim_bus;

namespace {
// A planted list as one line of text, to compare with what a case expects.
std::string described(const SimFaults& f) {
    std::string s;
    char item[64];
    for (const WeakFuse& w : f.weak) {
        std::snprintf(item, sizeof item, "weak %03X.%d %d mV; ", w.address, w.bit, w.millivolts);
        s += item;
    }
    for (const FlakyLine& l : f.flaky) {
        std::snprintf(item, sizeof item, "flaky D%d %d%%; ", l.line, l.percent);
        s += item;
    }
    for (const StuckLine& l : f.stuck) {
        std::snprintf(item, sizeof item, "stuck %c%d %d; ", l.data ? 'D' : 'A', l.line, l.level);
        s += item;
    }
    for (const SlowFuse& w : f.slow) {
        std::snprintf(item, sizeof item, "slow %03X.%d %d; ", w.address, w.bit, w.pulses);
        s += item;
    }
    for (const LatePulse& p : f.late) {
        std::snprintf(item, sizeof item, "late %llu %d ms; ", static_cast<unsigned long long>(p.pulse), p.ms);
        s += item;
    }
    return s;
}

SimFaults parsed(const char* text) {
    SimFaults f;
    std::string error;
    EXPECT_TRUE(sim_faults_parse(text, *sim_chip_model(SIM_DEFAULT_TYPE), f, error)) << error;
    return f;
}
}  // namespace

TEST(SimFaultsParse, EachKindOfItemAtItsBounds) {
    const struct {
        const char* text;
        const char* faults;
    } cases[] = {
        {"", ""},
        {"weak=03A.2@4.6", "weak 03A.2 4600 mV; "},
        {"weak=0.0@4", "weak 000.0 4000 mV; "},
        {"weak=1ff.3@6.0", "weak 1FF.3 6000 mV; "},
        {"weak=07.1@5.0", "weak 007.1 5000 mV; "},
        {"flaky=D0@1", "flaky D0 1%; "},
        {"flaky=D3@100", "flaky D3 100%; "},
        {"stuck=A0@0,stuck=A8@1,stuck=D3@0", "stuck A0 0; stuck A8 1; stuck D3 0; "},
        {"slow=010.1@2", "slow 010.1 2; "},
        {"slow=1FF.0@20", "slow 1FF.0 20; "},
        {"late=1@1", "late 1 1 ms; "},
        {"late=999999999@1000", "late 999999999 1000 ms; "},
        // Blanks around items; several faults of a kind; one fuse both weak and slow; a data
        // and an address line of the same number; flaky and stuck on different lines.
        {" weak=03A.2@4.5 ,\tslow=03A.2@3,weak=03A.1@5.5 ", "weak 03A.2 4500 mV; weak 03A.1 5500 mV; slow 03A.2 3; "},
        {"stuck=A2@0, stuck=D2@1, flaky=D1@5", "flaky D1 5%; stuck A2 0; stuck D2 1; "},
        {"late=3@5,late=4@5", "late 3 5 ms; late 4 5 ms; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(described(parsed(c.text)), c.faults);
    }
}

TEST(SimFaultsParse, AnythingElseIsRefusedInOneLineNamingTheItem) {
    const std::string NOT_A_FAULT =
        ": not a fault; a fault is weak=ADDR.BIT@VOLTS, flaky=Dk@P, stuck=Ak@L, stuck=Dk@L, slow=ADDR.BIT@N or late=N@MS";
    const struct {
        std::string text;
        std::string error;   // after "BPROM_SIM_FAULTS: "
    } cases[] = {
        {"bogus", "'bogus'" + NOT_A_FAULT},
        {"WEAK=03A.2@4.5", "'WEAK=03A.2@4.5'" + NOT_A_FAULT},
        {"weak = 03A.2@4.5", "'weak = 03A.2@4.5'" + NOT_A_FAULT},
        {"weak=200.1@4.5", "'weak=200.1@4.5': the word must be 000 to 1FF (hexadecimal)"},
        {"weak=0003.1@4.5", "'weak=0003.1@4.5': the word must be 000 to 1FF (hexadecimal)"},
        {"weak=x3A.1@4.5", "'weak=x3A.1@4.5': the word must be 000 to 1FF (hexadecimal)"},
        {"weak=.1@4.5", "'weak=.1@4.5': the word must be 000 to 1FF (hexadecimal)"},
        {"weak=03A.4@4.5", "'weak=03A.4@4.5': the bit must be 0 to 3"},
        {"weak=03A.@4.5", "'weak=03A.@4.5': the bit must be 0 to 3"},
        {"weak=03A2@4.5", "'weak=03A2@4.5': the form is ADDR.BIT@..."},
        {"weak=03A.2", "'weak=03A.2': the form is ADDR.BIT@..."},
        {"weak=03A.2@3.9", "'weak=03A.2@3.9': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@6.1", "'weak=03A.2@6.1': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@4.55", "'weak=03A.2@4.55': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@4.", "'weak=03A.2@4.': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@.5", "'weak=03A.2@.5': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@ 4.5", "'weak=03A.2@ 4.5': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"weak=03A.2@", "'weak=03A.2@': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"flaky=D4@5", "'flaky=D4@5': the line must be D0 to D3"},
        {"flaky=A1@5", "'flaky=A1@5': the line must be D0 to D3"},
        {"flaky=d1@5", "'flaky=d1@5': the line must be D0 to D3"},
        {"flaky=D1@0", "'flaky=D1@0': the share of reads must be 1 to 100 (%)"},
        {"flaky=D1@101", "'flaky=D1@101': the share of reads must be 1 to 100 (%)"},
        {"flaky=D1@5%", "'flaky=D1@5%': the share of reads must be 1 to 100 (%)"},
        {"flaky=D1@+5", "'flaky=D1@+5': the share of reads must be 1 to 100 (%)"},
        {"flaky=D1", "'flaky=D1': the form is flaky=Dk@P"},
        {"stuck=A9@0", "'stuck=A9@0': the line must be A0 to A8 or D0 to D3"},
        {"stuck=A01@0", "'stuck=A01@0': the line must be A0 to A8 or D0 to D3"},
        {"stuck=Q1@0", "'stuck=Q1@0': the line must be A0 to A8 or D0 to D3"},
        {"stuck=D1@2", "'stuck=D1@2': the level must be 0 or 1"},
        {"stuck=A1@", "'stuck=A1@': the level must be 0 or 1"},
        {"stuck=A1", "'stuck=A1': the form is stuck=Ak@L or stuck=Dk@L"},
        {"slow=03A.2@1", "'slow=03A.2@1': the pulse that blows it must be 2 to 20"},
        {"slow=03A.2@21", "'slow=03A.2@21': the pulse that blows it must be 2 to 20"},
        {"slow=03A.5@3", "'slow=03A.5@3': the bit must be 0 to 3"},
        {"late=0@5", "'late=0@5': the pulse must be 1 to 999999999"},
        {"late=1000000000@5", "'late=1000000000@5': the pulse must be 1 to 999999999"},
        {"late=1@0", "'late=1@0': the delay must be 1 to 1000 ms"},
        {"late=1@1001", "'late=1@1001': the delay must be 1 to 1000 ms"},
        {"late=5", "'late=5': the form is late=N@MS"},
        // A comma always parts items: "4,5" is the item "5".
        {"weak=03A.2@4,5", "'5'" + NOT_A_FAULT},
        // The same fault twice, and faults that could not both show.
        {"weak=03A.2@4.5,weak=03a.2@5.0", "'weak=03a.2@5.0': that fuse is weak already"},
        {"flaky=D1@5, flaky=D1@6", "'flaky=D1@6': that line is flaky already"},
        {"stuck=A1@0,stuck=A1@1", "'stuck=A1@1': that line is stuck already"},
        {"stuck=D1@0,stuck=D1@0", "'stuck=D1@0': that line is stuck already"},
        {"slow=1.1@2,slow=001.1@3", "'slow=001.1@3': that fuse is slow already"},
        {"late=2@5,late=2@6", "'late=2@6': that pulse is late already"},
        {"stuck=D1@0,flaky=D1@5", "'flaky=D1@5': that line is stuck, so it cannot be flaky"},
        {"flaky=D1@5,stuck=D1@1", "'stuck=D1@1': that line is flaky, so it cannot be stuck"},
        // Empty items.
        {",weak=03A.2@4.5", "item 1 is empty"},
        {"weak=03A.2@4.5,,late=1@1", "item 2 is empty"},
        {"weak=03A.2@4.5,", "item 2 is empty"},
        {"weak=03A.2@4.5 , \t", "item 2 is empty"},
        {" ", "item 1 is empty"},
        // What the line shows of an item: control bytes escaped, a long one cut.
        {"weak=03A.2@4.5\n", "'weak=03A.2@4.5\\x0A': the supply must be 4.0 to 6.0 V, with at most one decimal"},
        {"late=1@" + std::string(50, '9'), "'late=1@" + std::string(33, '9') + "...': the delay must be 1 to 1000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimFaults f;
        std::string error;
        EXPECT_FALSE(sim_faults_parse(c.text, *sim_chip_model(SIM_DEFAULT_TYPE), f, error));
        EXPECT_EQ(error, "BPROM_SIM_FAULTS: " + c.error);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The faults are planted in the chip of the socket's type: its words and lines bound them.
TEST(SimFaultsParse, TheChipsTypeBoundsItsWordsAndLines) {
    const SimChipModel& small = *sim_chip_model("MH74S287");
    const struct {
        const char* text;
        const char* error;   // "" when it is taken
    } cases[] = {
        {"weak=0FF.3@4.5", ""},
        {"weak=100.0@4.5", "'weak=100.0@4.5': the word must be 000 to 0FF (hexadecimal)"},
        {"slow=1FF.1@3", "'slow=1FF.1@3': the word must be 000 to 0FF (hexadecimal)"},
        {"stuck=A7@1", ""},
        {"stuck=A8@0", "'stuck=A8@0': the line must be A0 to A7 or D0 to D3"},
        {"flaky=D3@5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimFaults f;
        std::string error;
        EXPECT_EQ(sim_faults_parse(c.text, small, f, error), *c.error == 0);
        EXPECT_EQ(error, *c.error ? "BPROM_SIM_FAULTS: " + std::string(c.error) : "");
    }
    // The same items on the MH74S571 are its words and lines.
    SimFaults f;
    std::string error;
    EXPECT_TRUE(sim_faults_parse("weak=100.0@4.5,stuck=A8@0", *sim_chip_model("MH74S571"), f, error)) << error;
}

class SimFaultsTest : public BpromTest {
protected:
    // A fresh simulated PC with the chip file as it stands and these faults planted.
    void plant(const char* faults, uint64_t seed = 1) {
        SimOptions options;
        options.faults = parsed(faults);
        options.seed = seed;
        install_sim(options);
        ports().clear();
    }
    std::vector<std::string> notes() { return ports().sim_notes(); }
};

// A weak fuse reads blown only from its level up: the 4.5 V pass (4.48 V) finds it intact, the
// nominal supply blown; one further pulse blows it through. A fuse blown in the chip file at
// start and named weak is weak until a pulse.
TEST_F(SimFaultsTest, WeakFuseReadsBlownOnlyFromItsLevelUntilAPulseMakesItWhole) {
    std::vector<uint8_t> bytes(512, 0x00);
    bytes[0x100] = 0x01;   // blown already
    write_host_file(chip_file.string(), bytes);
    plant("weak=03A.2@4.5, weak=100.0@5.0");
    Prom prom;
    prom.supply(SUPPLY_5V);
    prom.pulse(0x03A, 2);
    EXPECT_EQ(sim().chip_byte(0x03A), 0x04) << "blown in the chip file as any fuse";

    const struct {
        uint8_t vcc_data;
        int at_03a, at_100;   // the words read, weak
    } levels[] = {
        {SUPPLY_4V48, 0x0, 0x0}, {128, 0x4, 0x0}, {139, 0x4, 0x0}, {SUPPLY_5V, 0x4, 0x1}, {152, 0x4, 0x1},
    };
    for (const auto& l : levels) {
        SCOPED_TRACE(static_cast<int>(l.vcc_data));
        prom.supply(l.vcc_data);
        EXPECT_EQ(prom.read(0x03A), l.at_03a);
        EXPECT_EQ(prom.read(0x100), l.at_100);
        EXPECT_EQ(prom.read(0x03B), 0x0);
    }

    prom.supply(SUPPLY_5V);
    prom.pulse(0x03A, 2);
    prom.pulse(0x100, 0);
    prom.pulse(0x03A, 2);   // whole already: nothing more to say
    prom.supply(SUPPLY_4V48);
    EXPECT_EQ(prom.read(0x03A), 0x4);
    EXPECT_EQ(prom.read(0x100), 0x1);
    EXPECT_EQ(notes(), (std::vector<std::string>{"fuse blown at 03A bit 2 (weak below 4.5 V)",
                                                 "fuse at 03A bit 2 made whole", "fuse at 100 bit 0 made whole"}));
    EXPECT_EQ(read_host_file(chip_file.string()).size(), 512u);
    EXPECT_EQ(sim().chip_byte(0x03A), 0x04);
    EXPECT_EQ(sim().chip_byte(0x100), 0x01);
}

// A flaky line reads wrong in about its share of reads and only ever on that line; one read
// (from /CE falling to its rise) gives one word however often the card looks; the seed fixes
// the sequence.
TEST_F(SimFaultsTest, FlakyLineIsWrongOnlyOnItsLineInItsShareOfReads) {
    std::vector<uint8_t> bytes(512);
    for (int a = 0; a < 512; ++a) bytes[a] = static_cast<uint8_t>((a * 7 + 1) & 0x0F);
    write_host_file(chip_file.string(), bytes);
    const auto reads = [&](const char* faults, uint64_t seed) {
        plant(faults, seed);
        Prom prom;
        prom.supply(SUPPLY_5V);
        std::vector<int> words;
        for (int i = 0; i < 2000; ++i) words.push_back(prom.read(i % 512));
        return words;
    };
    const struct {
        const char* faults;
        int wrong_lines;   // the lines that may read wrong
        int percent;       // of reads wrong
    } cases[] = {{"flaky=D2@30", 0x4, 30}, {"flaky=D0@100", 0x1, 100}, {"flaky=D3@1", 0x8, 1},
                 {"flaky=D1@10,flaky=D3@50", 0xA, 55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        const std::vector<int> words = reads(c.faults, 7);
        int wrong = 0;
        std::set<int> lines_wrong;
        for (size_t i = 0; i < words.size(); ++i) {
            const int diff = words[i] ^ bytes[i % 512];
            EXPECT_EQ(diff & ~c.wrong_lines, 0) << i;
            wrong += diff != 0;
            for (int k = 0; k < 4; ++k)
                if (diff >> k & 1) lines_wrong.insert(k);
        }
        EXPECT_NEAR(wrong * 100.0 / static_cast<double>(words.size()), c.percent, 4.0);
        EXPECT_EQ(lines_wrong.size(), static_cast<size_t>(std::popcount(static_cast<unsigned>(c.wrong_lines))));
        EXPECT_EQ(reads(c.faults, 7), words) << "the same seed gives the same reads";
    }
    EXPECT_NE(reads("flaky=D2@30", 8), reads("flaky=D2@30", 7));

    plant("flaky=D1@50");
    Prom prom;
    prom.supply(SUPPLY_5V);
    for (int i = 0; i < 50; ++i) {
        prom.address(0x011);
        prom.line(PIN_CE, 0);
        const int first = data_pins();
        for (int again = 0; again < 3; ++again) {
            prom.address(0x011);   // the card writes again while /CE stays low: still the same read
            EXPECT_EQ(data_pins(), first) << i;
        }
        prom.line(PIN_CE, 1);
    }
}

// A stuck address line brings the chip another word, for reading and for programming alike; a
// stuck data line is at its level for the card and the chip: at 1 its bit cannot be programmed,
// at 0 it reads 0 and, low beside the line being programmed, lets no other bit blow.
TEST_F(SimFaultsTest, StuckLinesForReadingAndProgramming) {
    const auto word_at = [](int a) { return a < 0x100 ? (a ^ a >> 4) & 0x0F : 0; };   // blank from 100 up
    std::vector<uint8_t> bytes(512);
    for (int a = 0; a < 512; ++a) bytes[a] = static_cast<uint8_t>(word_at(a));
    const struct {
        const char* fault;
        int read_at, reads;
        int pulse_at, bit;
        int blown_at;   // where the pulse blows its fuse; -1: nowhere
    } cases[] = {
        {"stuck=A6@0", 0x045, word_at(0x005), 0x145, 1, 0x105},
        {"stuck=A0@1", 0x010, word_at(0x011), 0x120, 3, 0x121},
        {"stuck=A8@1", 0x045, 0x0, 0x045, 2, 0x145},
        {"stuck=A3@0", 0x0FF, word_at(0x0F7), 0x1FF, 0, 0x1F7},
        {"stuck=D2@1", 0x045, word_at(0x045) | 0x4, 0x145, 2, -1},
        {"stuck=D2@1", 0x045, word_at(0x045) | 0x4, 0x145, 0, 0x145},
        {"stuck=D1@0", 0x023, word_at(0x023) & ~0x2, 0x145, 1, 0x145},
        {"stuck=D1@0", 0x023, word_at(0x023) & ~0x2, 0x145, 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " bit " + std::to_string(c.bit));
        write_host_file(chip_file.string(), bytes);
        plant(c.fault);
        Prom prom;
        prom.supply(SUPPLY_5V);
        EXPECT_EQ(prom.read(c.read_at), c.reads);
        prom.pulse(c.pulse_at, c.bit);
        for (int a = 0; a < 512; ++a) {
            const int expect = word_at(a) | (a == c.blown_at ? 1 << c.bit : 0);
            ASSERT_EQ(sim().chip_byte(a), expect) << a;
        }
        EXPECT_TRUE(sim().faults().empty()) << sim().faults()[0].text;
    }
    // The data line stays at its level with the chip unpowered too.
    plant("stuck=D3@0");
    Prom prom;
    prom.unpowered();
    EXPECT_EQ(data_pins(), 0x7);
}

// A slow fuse counts its valid pulses and blows at the one it needs; a pulse too short to
// program does not count, and the other fuses blow at their first.
TEST_F(SimFaultsTest, SlowFuseBlowsAtItsNthPulse) {
    for (int n : {2, 5, 20}) {
        SCOPED_TRACE(n);
        set_chip(std::vector<uint8_t>(512, 0x00));
        const std::string fault = "slow=03A.2@" + std::to_string(n);
        plant(fault.c_str());
        Prom prom;
        prom.supply(SUPPLY_5V);
        prom.pulse(0x03A, 2, 0);   // far less than 1 ms: no pulse for a fuse
        for (int i = 1; i < n; ++i) {
            prom.pulse(0x03A, 2);
            ASSERT_EQ(prom.read(0x03A), 0x0) << "pulse " << i;
        }
        prom.pulse(0x03A, 1);
        EXPECT_EQ(prom.read(0x03A), 0x2) << "another fuse blows at once";
        prom.pulse(0x03A, 2);
        EXPECT_EQ(prom.read(0x03A), 0x6);
        EXPECT_EQ(sim().chip_byte(0x03A), 0x06);
        EXPECT_EQ(notes(), (std::vector<std::string>{"fuse blown at 03A bit 1",
                                                     "fuse blown at 03A bit 2 at its pulse " + std::to_string(n)}));
    }
}

namespace {
// How long each /CE low period lasted by the port log's times: the writes of register E3
// (pins 25-32; /CE is bit 0), in microseconds.
std::vector<uint64_t> ce_low_periods(const std::vector<std::string>& lines) {
    std::vector<uint64_t> periods;
    unsigned selected = 0;
    bool low = false;
    uint64_t since = 0;
    for (const std::string& line : lines) {
        unsigned long long t = 0;
        unsigned port = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu out %X %X", &t, &port, &value) != 3) continue;
        if (port == SEL) selected = value;
        if (port != DATA || selected != 0xE3) continue;
        const bool now_low = !(value & 1);
        if (now_low && !low) since = t;
        if (!now_low && low) periods.push_back(t - since);
        low = now_low;
    }
    return periods;
}
}  // namespace

// The late pulse's wait holds /CE low for longer on the clock and in the port log; the chip
// sees the long pulse: one over 10 ms blows nothing and stresses the chip. Reads between the
// pulses are no programming pulses and leave the count alone.
TEST_F(SimFaultsTest, LatePulseHoldsCeLowLongerForTheChipTheClockAndTheLog) {
    plant("late=2@5,late=4@6");
    Prom prom;
    prom.supply(SUPPLY_5V);
    const struct {
        int address;
        uint64_t late_us;
        bool blows;
    } pulses[] = {{0x010, 0, true}, {0x011, 5000, true}, {0x012, 0, true}, {0x013, 6000, false}, {0x014, 0, true}};
    for (size_t i = 0; i < std::size(pulses); ++i) {
        SCOPED_TRACE(i + 1);
        const uint64_t t0 = clock_now_us();
        prom.pulse(pulses[i].address, 0);
        const uint64_t took = clock_now_us() - t0;
        EXPECT_GE(took, 4000 + pulses[i].late_us);
        EXPECT_LT(took, 4000 + pulses[i].late_us + 100);
        EXPECT_EQ(sim().chip_byte(pulses[i].address), pulses[i].blows ? 0x01 : 0x00);
        EXPECT_EQ(sim().programming_pulses(), i + 1);
        prom.read(0x000);
    }
    const std::vector<uint64_t> periods = ce_low_periods(ports().lines());
    ASSERT_EQ(periods.size(), 2 * std::size(pulses));   // each pulse, then a read
    for (size_t i = 0; i < std::size(pulses); ++i) {
        EXPECT_GE(periods[2 * i], 4000 + pulses[i].late_us) << i + 1;
        EXPECT_LT(periods[2 * i], 4000 + pulses[i].late_us + 20) << i + 1;
    }
    const char* const STRESSED = "fault: device stressed: /CE low for more than 10 ms with pin 28 above 6 V";
    EXPECT_EQ(notes(), (std::vector<std::string>{"fuse blown at 010 bit 0", "programming pulse 2 held 5 ms late",
                                                 "fuse blown at 011 bit 0", "fuse blown at 012 bit 0",
                                                 "programming pulse 4 held 6 ms late", STRESSED,
                                                 "fuse blown at 014 bit 0"}));
    EXPECT_TRUE(sim().chip_damaged());
    ASSERT_EQ(sim().faults().size(), 1u);
    EXPECT_EQ(sim().faults()[0].text, STRESSED);
}

// An empty socket leaves every data pin on its pull-up: every word reads F, and the faults of
// a chip have no chip to act on.
TEST_F(SimFaultsTest, EmptySocketReadsEveryWordAsF) {
    for (const char* faults : {"", "stuck=D2@0,flaky=D1@100,weak=000.0@6.0"}) {
        SCOPED_TRACE(faults);
        SimOptions options;
        options.empty_socket = true;
        options.faults = parsed(faults);
        install_sim(options);
        Prom prom;
        prom.supply(SUPPLY_5V);
        for (int a = 0; a < 512; ++a) ASSERT_EQ(prom.read(a), 0xF) << a;
    }
}
