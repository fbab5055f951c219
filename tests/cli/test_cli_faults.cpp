// Each fault planted in the simulated chip, and what of the command line catches it, a table
// per pattern: the planted fault in each command that reads the chip, a real chip that must
// not show it, and the message. The margin verify catches a weak fuse, repeated reads a flaky
// line, the diagnoses a stuck line, an empty socket or a bad contact, the read-backs a line or
// a chip that blows no fuse, the retries a slow fuse. On a chip with no fault, none of it
// speaks.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"

namespace {

unsigned fuses_of(const std::vector<uint8_t>& words) {
    unsigned n = 0;
    for (uint8_t w : words) n += static_cast<unsigned>(__builtin_popcount(w));
    return n;
}

// One row of a table: the chip, the command, and what must and must not be said of it.
struct FaultCase {
    const char* what;
    std::function<void()> chip;
    std::vector<std::string> args;
    int code;
    const char* result;                 // the log's word
    std::vector<std::string> said;      // each a part of standard error
    std::vector<std::string> not_said = {};  // none of these in it
    int pulses = -1;                    // programming pulses, when the case counts them
};

class CliFaults : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        put("image.bin", binary(image));
        put("full.bin", binary(std::vector<uint8_t>(512, 0x0F)));
    }
    // The chip in the socket with the faults planted.
    std::function<void()> chip(const std::vector<uint8_t>& words, const std::string& faults = "") {
        return [this, words, faults] {
            set_chip(words);
            plant(faults);
        };
    }
    std::function<void()> programmed(const std::string& faults = "") { return chip(image, faults); }
    std::function<void()> blank(const std::string& faults = "") { return chip(std::vector<uint8_t>(512, 0), faults); }
    std::function<void()> empty() {
        return [this] { use_empty_socket(); };
    }
    void run(const FaultCase& c) {
        SCOPED_TRACE(c.what);
        c.chip();
        std::filesystem::remove(work / "f.log");
        std::vector<std::string> args = c.args;
        args.push_back("--log=f.log");
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        for (const std::string& part : c.not_said) EXPECT_EQ(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        EXPECT_NE(get("f.log").find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << get("f.log");
        if (c.pulses >= 0) {
            EXPECT_EQ(sim().programming_pulses(), static_cast<uint64_t>(c.pulses));
        }
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        // The one fault the simulation records is the stress of a pulse too long.
        if (std::string(c.result) != "pulse-too-long") {
            EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
        }
    }
    const std::vector<uint8_t> image = varied_image(12345);
};

const std::string EMPTY =
    "bprom: every word reads F: the socket may be empty or the chip the wrong way round (a chip with every fuse "
    "blown reads the same; its levels cannot tell them apart)\n";
const std::string EMPTY_EXIT =
    "bprom: a chip that reads F in every word is taken for an empty socket (exit 1); --empty-ok reads it as any other\n";
const std::string A6_MIRRORED =
    "bprom: the words read the same with address line A6 (socket pin 13) at 0 and at 1: the line may be stuck, or the "
    "chip holds its data twice (a small program burned twice)\n";
const std::string A6_AT_0 = "bprom: the chip reads as if address line A6 (socket pin 13) were stuck at 0\n";
const std::string A6_WHILE_PROGRAMMED =
    "bprom: the chip reads as if address line A6 (socket pin 13) had been stuck while it was programmed: each word "
    "holds its own fuses and those of the word that differs from it only in A6\n";
const std::string D3_HIGH = "bprom: data line D3 (socket pin 21) reads 1 in every word: the line may be stuck at 1, "
                            "or every word has bit 3 blown\n";
const std::string D2_AT_1 = "bprom: data line D2 (socket pin 22) reads 1 in every word\n";
const std::string D1_AT_0 = "bprom: data line D1 (socket pin 23) reads 0 in every word\n";
const std::string D2_UNSTABLE = "bprom: every unstable bit is on D2 (socket pin 22): a bad contact?\n";
const std::string D2_BOTH_WAYS =
    "bprom: every differing bit is on D2 (socket pin 22), read 1 for 0 and 0 for 1: a bad contact?\n";
const std::string NO_FUSE =
    "bprom: no fuse blew in the first 8 words that needed one (a data line held low, no programming voltage on the "
    "supply pin, or a chip that takes no fuse); stopped after 8 words, so that no more pulses stress the chip\n";

}  // namespace

// Every word F: an empty socket, a chip the wrong way round, or one with every fuse blown,
// which the levels cannot tell apart. read exits 1 with the file written (--empty-ok: 0),
// blank and program's first read are empty; a verify is what its comparison gives.
TEST_F(CliFaults, EveryWordF) {
    std::vector<uint8_t> all_but_one(512, 0xF);
    all_but_one[0x123] = 0xE;
    const FaultCase cases[] = {
        {"read", empty(), {"read", "dump.bin"}, 1, "empty", {EMPTY + EMPTY_EXIT, "bprom: read 512 words"}},
        {"read, -q", empty(), {"read", "-q", "dump.bin"}, 1, "empty", {EMPTY + EMPTY_EXIT}, {"bprom: read"}},
        {"read --empty-ok", empty(), {"read", "--empty-ok", "dump.bin"}, 0, "ok", {EMPTY}, {EMPTY_EXIT}},
        {"read, every fuse blown", chip(std::vector<uint8_t>(512, 0xF)), {"read", "dump.bin"}, 1, "empty", {EMPTY}},
        {"blank", empty(), {"blank"}, 1, "empty", {"bprom: 512 of 512 words are not blank\n" + EMPTY}},
        {"verify", empty(), {"verify", "image.bin"}, 1, "differs", {EMPTY}, {"data line", EMPTY_EXIT}},
        {"verify of a full image", empty(), {"verify", "full.bin"}, 0, "ok", {EMPTY + "bprom: the MH74S571 matches full.bin\n"}},
        {"program", empty(), {"program", "image.bin"}, 1, "empty", {"nothing was programmed\n" + EMPTY}, {"unstable"}, 0},
        {"program of a full image", empty(), {"program", "full.bin"}, 0, "ok",
         {EMPTY + "bprom: nothing to program: the MH74S571 holds full.bin already; all 512 words verify"}, {}, 0},
        // A real chip: one word not F.
        {"a chip F but in one word", chip(all_but_one), {"read", "dump.bin"}, 0, "ok", {"bprom: read 512 words"},
         {"every word reads F", EMPTY_EXIT}},
    };
    for (const FaultCase& c : cases) run(c);
    use_empty_socket();
    EXPECT_EQ(cli({"read", "-q", "dump.bin"}).code, 1);
    EXPECT_EQ(get("dump.bin"), std::string(512, '\x0F'));   // written all the same
}

// A bent address pin: read sees the two halves of the line alike (a warning, exit as read
// gives it), verify and program name the line against the image.
TEST_F(CliFaults, AStuckAddressLine) {
    std::vector<uint8_t> twice(512);   // a 256-word table burned twice
    for (uint32_t a = 0; a < 512; ++a) twice[a] = image[a & 0xFF];
    const FaultCase cases[] = {
        {"read", programmed("stuck=A6@0"), {"read", "dump.bin"}, 0, "ok", {A6_MIRRORED, "bprom: read 512 words"}},
        {"blank", programmed("stuck=A6@0"), {"blank"}, 1, "not-blank", {A6_MIRRORED}},
        {"verify", programmed("stuck=A6@0"), {"verify", "image.bin"}, 1, "line-fault", {A6_AT_0}, {"data line", "read the same"}},
        {"program", blank("stuck=A6@0"), {"program", "image.bin"}, 1, "line-fault", {A6_WHILE_PROGRAMMED}, {"data line"}},
        // Real chips: varied words; a table twice, whose warning says it may be that.
        {"a programmed chip, read", programmed(), {"read", "dump.bin"}, 0, "ok", {"bprom: read 512 words"}, {"address line"}},
        {"a chip that holds its data twice", chip(twice), {"read", "dump.bin"}, 0, "ok",
         {"bprom: the words read the same with address line A8 (socket pin 26) at 0 and at 1: the line may be stuck, or "
          "the chip holds its data twice"}},
    };
    for (const FaultCase& c : cases) run(c);
}

// A data line at one level: at 1 a blank or a read names it without an image, a verify
// against one; at 0 a verify names it, and program stops after eight words that took no fuse.
TEST_F(CliFaults, AStuckDataLine) {
    std::vector<uint8_t> three_bit = image;   // a table of bits 0-2 only
    for (uint8_t& w : three_bit) w &= 0x7;
    put("three.bin", binary(three_bit));
    const FaultCase cases[] = {
        {"D3 at 1, blank", blank("stuck=D3@1"), {"blank"}, 1, "not-blank", {"bprom: 512 of 512 words are not blank\n" + D3_HIGH}},
        {"D3 at 1, read", programmed("stuck=D3@1"), {"read", "dump.bin"}, 0, "ok", {D3_HIGH}},
        {"D2 at 1, verify", programmed("stuck=D2@1"), {"verify", "image.bin"}, 1, "line-fault", {D2_AT_1}, {"address line"}},
        {"D2 at 1, program on a blank chip", blank("stuck=D2@1"), {"program", "image.bin"}, 1, "line-fault",
         {"words have a fuse blown where image.bin wants it intact; nothing was programmed\n", D2_AT_1}, {"unstable"}, 0},
        {"D1 at 0, verify", programmed("stuck=D1@0"), {"verify", "--margins", "image.bin"}, 1, "line-fault", {D1_AT_0},
         {"address line"}},
        {"D1 at 0, program", blank("stuck=D1@0"), {"program", "image.bin"}, 1, "no-fuse-blew", {NO_FUSE},
         {"did not blow after"}},
        // Real chips: bit 3 unused is not a line at 0, and a chip of varied words no line at 1.
        {"a 3-bit table, read", chip(three_bit), {"read", "dump.bin"}, 0, "ok", {}, {"data line"}},
        {"a 3-bit table, verify", chip(three_bit), {"verify", "three.bin"}, 0, "ok", {}, {"data line"}},
        {"a programmed chip, blank", programmed(), {"blank"}, 1, "not-blank", {}, {"data line"}},
    };
    for (const FaultCase& c : cases) run(c);
}

// A flaky contact: words that change between reads, all in one bit. read names the line, a
// verify sees its differences both ways, and program, which would have taken the blank chip
// for a used one, reads the words it refuses again, finds them unstable and programs
// nothing. A used chip reads the same each time; two flaky lines are unstable, no one line.
TEST_F(CliFaults, AFlakyDataLine) {
    std::vector<uint8_t> used(512, 0);
    used[0x010] = static_cast<uint8_t>(~image[0x010] & 0xF);
    const FaultCase cases[] = {
        {"read", programmed("flaky=D2@5"), {"read", "dump.bin"}, 1, "unstable",
         {": unstable, read ", " of 512 words unstable in 2 passes", D2_UNSTABLE}, {"stuck"}},
        {"verify", programmed("flaky=D2@5"), {"verify", "image.bin"}, 1, "line-fault", {D2_BOTH_WAYS}, {"stuck"}},
        {"program on a blank chip", blank("flaky=D2@5"), {"program", "image.bin"}, 1, "line-fault",
         {": unstable, read ", " read differently when read 3 more times: the chip is not used but unstable; nothing was "
                               "programmed\n" + D2_UNSTABLE},
         {"have a fuse blown"}, 0},
        // Real chips and other faults.
        {"two flaky lines, read", programmed("flaky=D1@5,flaky=D2@5"), {"read", "dump.bin"}, 1, "unstable",
         {" of 512 words unstable in 2 passes"}, {"bad contact"}},
        {"two flaky lines, program", blank("flaky=D1@2,flaky=D2@2"), {"program", "image.bin"}, 1, "unstable",
         {"the chip is not used but unstable; nothing was programmed\n"}, {"bad contact"}, 0},
        {"a used chip", chip(used), {"program", "image.bin"}, 1, "used",
         {"bprom: 1 word has a fuse blown where image.bin wants it intact; nothing was programmed\n"}, {"unstable"}, 0},
        {"an unflaky chip, read", programmed(), {"read", "--passes=3", "dump.bin"}, 0, "ok", {}, {"unstable", "every word"}},
        {"a weak fuse, verify at the margins", programmed("weak=002.2@4.5"), {"verify", "--margins", "image.bin"}, 1,
         "differs", {"bprom: 1 of 512 words differ: 0 at 5.0 V, 1 at 4.5 V, 0 at 5.5 V\n"}, {"bad contact", "stuck"}},
    };
    for (const FaultCase& c : cases) run(c);
}

// Fuses that do not blow: none in the first eight words that needed one stops the run at once
// (96 pulses at most, not thousands); one line that blew in none of eight while the others
// did is named; fuses that fail here and there, and a slow one the retries take, go on.
TEST_F(CliFaults, FusesThatDoNotBlow) {
    const std::vector<uint8_t> all(512, 0xF);
    put("all.bin", binary(all));
    std::vector<uint8_t> here_and_there(512, 0);
    for (uint32_t a = 0; a < 512; a += 5) here_and_there[a] = 0x20;
    ASSERT_EQ(image[0x1FE] & 0x8, 0x8);
    const unsigned FUSES = fuses_of(image);
    const FaultCase cases[] = {
        {"a data line held low", blank("stuck=D1@0"), {"program", "all.bin"}, 1, "no-fuse-blew", {NO_FUSE}, {}, 8 * 4 * 3},
        {"a chip that takes no fuse", chip(std::vector<uint8_t>(512, 0xF0)), {"program", "all.bin"}, 1, "no-fuse-blew",
         {NO_FUSE}, {}, 8 * 4 * 3},
        {"bit 1 never blows", chip(std::vector<uint8_t>(512, 0x20)), {"program", "all.bin"}, 1, "no-fuse-blew",
         {"bprom: bit 1 did not blow in 8 words while the other bits did: data line D1 does not reach the chip (socket "
          "pin 23)\nbprom: program stopped after word 007, so that no more pulses stress the chip; the socket is powered "
          "down; the fuses blown so far stay blown\n"},
         {"no fuse blew"}, 8 * 3 + 8 * 3},
        {"here and there", chip(here_and_there), {"program", "--no-margins", "all.bin"}, 1, "fuse-failed",
         {"bprom: 103 fuses did not blow after 3 pulses each\n"}, {"stopped", "does not reach"}},
        {"a slow fuse", blank("slow=1FE.3@3"), {"program", "image.bin"}, 0, "ok",
         {"bprom: programmed image.bin into the MH74S571: "}, {"did not blow"}, static_cast<int>(FUSES) + 2},
        {"slow past the retries", blank("slow=1FE.3@4"), {"program", "image.bin"}, 1, "fuse-failed",
         {"bprom: 1 fuse did not blow after 3 pulses each\n"}, {"stopped"}, static_cast<int>(FUSES) + 2},
    };
    for (const FaultCase& c : cases) run(c);
}

// A fuse a margin pass found intact and pulsed again is named with where it read so; the
// chip verifies, marginal, exit 0. A run the watchdog stopped says the chip is not for
// production, and its log says it is stressed.
TEST_F(CliFaults, MarginalAndStressedChips) {
    const unsigned FUSES = fuses_of(image);
    ASSERT_EQ(image[0x002] & 0x4, 0x4);
    const FaultCase cases[] = {
        {"weak at 4.5 V", blank("weak=002.2@4.5"), {"program", "image.bin"}, 0, "marginal",
         {"bprom: 002: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n",
          "; " + std::to_string(FUSES + 1) +
              " pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V; verified, with 1 marginal fuse\n"},
         {}, static_cast<int>(FUSES) + 1},
        {"weak at 4.5 V, -q keeps the line", blank("weak=002.2@4.5"), {"program", "-q", "image.bin"}, 0, "marginal",
         {"bprom: 002: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V\n"}, {"verified"}},
        {"a pulse held too long", blank("late=3@7"), {"program", "image.bin"}, 3, "pulse-too-long",
         {"by the pulse watchdog",
          "bprom: the chip was held too long at the programming voltage and should not be used in production\n"},
         {}, 3},
        {"a good chip", blank(), {"program", "image.bin"}, 0, "ok", {"; all 512 words verify at 4.5 V and 5.5 V\n"},
         {"marginal", "pulsed again", "production"}, static_cast<int>(FUSES)},
    };
    for (const FaultCase& c : cases) run(c);
}

// An MH74S287 in the socket read as the MH74S571: its upper half reads F; named with its
// type, a warning, and read's exit stays 0.
TEST_F(CliFaults, AHalfSizeChip) {
    use_chip_type("MH74S287");
    set_chip(varied_image(3, 256));
    const CliResult r = cli({"read", "--type", "MH74S571", "dump.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("bprom: words 100-1FF read F and 000-0FF hold data: a 256 x 4 chip such as the MH74S287? "
                         "(--type MH74S287)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("read the same"), std::string::npos) << r.err;
}
