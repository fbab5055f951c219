// read in several passes: each bit written as most passes read it (a tie as the first pass),
// the words the passes read differently named, the file written all the same, exit 1.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_run.h"
#include "device/run_engine.h"

TEST(ReadPasses, EachBitAsMostPassesReadItATieAsTheFirst) {
    const struct {
        std::vector<uint8_t> reads;
        uint8_t word;
        bool unstable;
    } cases[] = {
        {{0x5}, 0x5, false},
        {{0x5, 0x5}, 0x5, false},
        {{0x5, 0x4, 0x5}, 0x5, true},
        {{0x4, 0x5, 0x5}, 0x5, true},
        {{0x5, 0x4}, 0x5, true},   // a tie: the first pass
        {{0x4, 0x5}, 0x4, true},
        {{0xF, 0x0, 0xF, 0x0}, 0xF, true},
        {{0x0, 0xF, 0xF, 0x0}, 0x0, true},
        {{0x1, 0x2, 0x4}, 0x0, true},   // each bit read 1 by one pass of three
        {{0x3, 0x6, 0xC}, 0x6, true},   // bit by bit: a word no pass read
        {{0xA, 0x5, 0xA, 0x5, 0x5}, 0x5, true},
        {{0x9, 0x9, 0x9, 0x9, 0x9, 0x9, 0x9, 0x9, 0x1}, 0x9, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word_by_vote(c.reads), c.word) << testing::PrintToString(c.reads);
        EXPECT_EQ(word_unstable(c.reads), c.unstable) << testing::PrintToString(c.reads);
    }
    EXPECT_EQ(unstable_text(0x03A, std::vector<uint8_t>{5, 4, 5}), "03A: unstable, read 5 4 5");
    EXPECT_EQ(unstable_text(0x1FF, std::vector<uint8_t>{0xF, 0xB}), "1FF: unstable, read F B");
}

namespace {

// The unstable lines of standard error: word, reads.
struct Unstable {
    unsigned word;
    std::vector<uint8_t> reads;
};
std::vector<Unstable> unstable_lines(const std::string& err) {
    std::vector<Unstable> found;
    for (const std::string& line : lines_of(err)) {
        unsigned a = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "bprom: %x: unstable, read%n", &a, &used) != 1 || used == 0) continue;
        Unstable u{a, {}};
        std::istringstream reads(line.substr(static_cast<size_t>(used)));
        for (unsigned v = 0; reads >> std::hex >> v;) u.reads.push_back(static_cast<uint8_t>(v));
        found.push_back(u);
    }
    return found;
}

}  // namespace

namespace {
class CliReadPasses : public CliTest {
protected:
    // The times the card's enable line went low: the words read.
    int words_read() {
        int reads = 0;
        uint8_t before = 0xFF;
        for (uint8_t v : ports().writes_to(0xE3)) {
            reads += (before & 0x01) && !(v & 0x01);
            before = v;
        }
        return reads;
    }
};

}  // namespace

// A flaky data line: the passes disagree only on that line, the file's words are only ever
// wrong there, every word the passes read differently is named, and the file is written with
// exit 1. With two passes a tie takes the first pass's read.
TEST_F(CliReadPasses, AFlakyLineGivesUnstableWordsWrongOnlyOnThatLine) {
    const auto chip = ramp_image();
    for (int passes : {2, 3, 5}) {
        for (int line : {0, 2, 3}) {
            SCOPED_TRACE(std::to_string(passes) + " passes, flaky D" + std::to_string(line));
            set_chip(chip);
            plant("flaky=D" + std::to_string(line) + "@10", static_cast<uint64_t>(passes * 10 + line));
            ports().clear();
            const CliResult r = cli({"read", "--passes", std::to_string(passes), "--max-errors=0", "dump.bin"});
            EXPECT_EQ(r.code, 1) << r.err;
            const std::string file = get("dump.bin");
            ASSERT_EQ(file.size(), 512u);
            const auto mask = static_cast<uint8_t>(1u << line);
            const auto unstable = unstable_lines(r.err);
            ASSERT_FALSE(unstable.empty());
            for (const Unstable& u : unstable) {
                ASSERT_EQ(u.reads.size(), static_cast<size_t>(passes));
                for (uint8_t read : u.reads) EXPECT_EQ((read ^ chip[u.word]) & ~mask, 0) << u.word;
                if (passes == 2) {
                    EXPECT_EQ(static_cast<uint8_t>(file[u.word]), u.reads[0]) << u.word;
                }
            }
            for (int a = 0; a < 512; ++a) EXPECT_EQ((static_cast<uint8_t>(file[a]) ^ chip[a]) & ~mask, 0) << a;
            EXPECT_NE(r.err.find(std::to_string(unstable.size()) + " of 512 words unstable in " + std::to_string(passes) +
                                 " passes; each bit is written as most passes read it (a tie: as the first pass)\n"),
                      std::string::npos)
                << r.err;
            // The summary still names what was written.
            EXPECT_NE(r.err.find("bprom: read 512 words of the MH74S571 into dump.bin: checksum "), std::string::npos);
            EXPECT_EQ(words_read(), 512 * passes);
            EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        }
    }
}

// More passes outvote a flaky line more often: with five passes at 10 %, far fewer words are
// written wrong than one pass gets wrong.
TEST_F(CliReadPasses, MorePassesWriteFewerWrongWords) {
    const auto chip = ramp_image();
    const auto wrong_words = [&](int passes) {
        set_chip(chip);
        plant("flaky=D1@10", 7);
        const CliResult r = cli({"read", "--passes=" + std::to_string(passes), "dump.bin"});
        const std::string file = get("dump.bin");
        int wrong = 0;
        for (int a = 0; a < 512; ++a) wrong += static_cast<uint8_t>(file[a]) != chip[a];
        return wrong;
    };
    const int one = wrong_words(1), five = wrong_words(5);
    EXPECT_GT(one, 20);   // about 51 of 512
    EXPECT_LT(five * 5, one);
}

TEST_F(CliReadPasses, OnePassIsASingleReadAndNamesNothing) {
    set_chip(ramp_image());
    plant("flaky=D2@10");
    ports().clear();
    const CliResult r = cli({"read", "--passes=1", "dump.bin"});
    EXPECT_EQ(r.code, 0) << r.err;   // a single read cannot tell
    EXPECT_TRUE(unstable_lines(r.err).empty());
    EXPECT_EQ(words_read(), 512);
    ports().clear();
    set_chip(ramp_image());
    const CliResult two = cli({"read", "dump.bin"});   // two by default; an ideal chip agrees with itself
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(words_read(), 1024);
    EXPECT_EQ(get("dump.bin"), binary(ramp_image()));
}

TEST_F(CliReadPasses, MaxErrorsLimitsTheNamedWordsNotTheCount) {
    set_chip(ramp_image());
    plant("flaky=D0@50");
    const CliResult r = cli({"read", "--passes", "3", "--max-errors", "4", "-q", "dump.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(unstable_lines(r.err).size(), 4u);
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 6u) << r.err;   // -q: no summary; the count and the line still given
    EXPECT_NE(lines[4].find(" of 512 words unstable in 3 passes"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], "bprom: every unstable bit is on D0 (socket pin 24): a bad contact?");
}
