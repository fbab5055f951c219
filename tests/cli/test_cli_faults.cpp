// Each fault planted in the simulated chip, and what of the command line catches it: the
// margin verify a weak fuse, repeated reads a flaky line, the diagnoses a stuck line or an
// empty socket, the retries a slow fuse. On a chip with no fault, none of it speaks.
#include <algorithm>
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

enum class Chip { blank, programmed, empty };

class CliFaults : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        put("image.bin", binary(image));
        put("full.bin", binary(std::vector<uint8_t>(512, 0x0F)));
    }
    void socket_with(Chip chip, const std::string& faults) {
        if (chip == Chip::empty) {
            use_empty_socket();
            return;
        }
        set_chip(chip == Chip::programmed ? image : std::vector<uint8_t>(512, 0));
        plant(faults);
    }
    const std::vector<uint8_t> image = varied_image(12345);
};

const std::string EMPTY =
    "bprom: every word reads F: the socket may be empty or the chip the wrong way round (a chip with every fuse "
    "blown reads the same; its levels cannot tell them apart)\n";
const std::string A6_AT_0 = "bprom: the chip reads as if address line A6 (socket pin 13) were stuck at 0\n";
const std::string A6_WHILE_PROGRAMMED =
    "bprom: the chip reads as if address line A6 (socket pin 13) had been stuck while it was programmed: each word "
    "holds its own fuses and those of the word that differs from it only in A6\n";
const std::string D2_AT_1 = "bprom: data line D2 (socket pin 22) reads 1 in every word\n";
const std::string D1_AT_0 = "bprom: data line D1 (socket pin 23) reads 0 in every word\n";

}  // namespace

TEST_F(CliFaults, EachFaultAndWhatCatchesIt) {
    const unsigned FUSES = fuses_of(image);
    // Fuses 002.2 and 1FE.3 are blown in the image.
    ASSERT_EQ(image[0x002] & 0x4, 0x4);
    ASSERT_EQ(image[0x1FE] & 0x8, 0x8);
    const struct {
        const char* what;
        Chip chip;
        const char* faults;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> said;      // each a part of standard error
        std::vector<std::string> not_said;  // none of these in it
        int pulses = -1;                    // programming pulses, when the case counts them
    } cases[] = {
        // No fault: nothing speaks.
        {"ideal, verify", Chip::programmed, "", {"verify", "--margins", "image.bin"}, 0,
         {"bprom: the MH74S571 matches image.bin at 5.0 V, 4.5 V and 5.5 V\n"}, {"unstable", "reads", "stuck"}},
        {"ideal, read", Chip::programmed, "", {"read", "--passes=3", "dump.bin"}, 0, {"bprom: read 512 words"},
         {"unstable", "every word"}},
        {"ideal, program", Chip::blank, "", {"program", "image.bin"}, 0, {"; all 512 words verify at 4.5 V and 5.5 V\n"},
         {"again", "stuck", "reads"}, static_cast<int>(FUSES)},
        // A weak fuse: only the low supply shows it; program pulses it again.
        {"weak, verify", Chip::programmed, "weak=002.2@4.5", {"verify", "image.bin"}, 0, {"bprom: the MH74S571 matches"}, {}},
        {"weak, verify at the margins", Chip::programmed, "weak=002.2@4.5", {"verify", "--margins", "image.bin"}, 1,
         {"bprom: 1 of 512 words differ: 0 at 5.0 V, 1 at 4.5 V, 0 at 5.5 V\n"}, {"stuck", "reads"}},
        {"weak, program", Chip::blank, "weak=002.2@4.5", {"program", "image.bin"}, 0,
         {"; 1 fuse pulsed again after the margin verify; " + std::to_string(FUSES + 1) +
              " pulses given, the longest 4.0 ms; all 512 words verify at 4.5 V and 5.5 V\n"},
         {},
         static_cast<int>(FUSES) + 1},
        // A flaky line: the read's passes disagree.
        {"flaky, read", Chip::programmed, "flaky=D1@20", {"read", "dump.bin"}, 1,
         {": unstable, read ", " of 512 words unstable in 2 passes"}, {"stuck"}},
        // Stuck lines: named.
        {"A6 at 0, verify", Chip::programmed, "stuck=A6@0", {"verify", "image.bin"}, 1, {A6_AT_0}, {"data line"}},
        {"A6 at 0, program", Chip::blank, "stuck=A6@0", {"program", "image.bin"}, 1, {A6_WHILE_PROGRAMMED},
         {"data line"}},
        {"D2 at 1, verify", Chip::programmed, "stuck=D2@1", {"verify", "image.bin"}, 1, {D2_AT_1}, {"address line"}},
        {"D1 at 0, verify", Chip::programmed, "stuck=D1@0", {"verify", "--margins", "image.bin"}, 1, {D1_AT_0},
         {"address line"}},
        {"D2 at 1, program on a blank chip", Chip::blank, "stuck=D2@1", {"program", "image.bin"}, 1,
         {"words have a fuse blown where image.bin wants it intact; nothing was programmed\n", D2_AT_1}, {},
         0},
        // An empty socket: named in every command that reads, whatever the comparison gives.
        {"empty, read", Chip::empty, "", {"read", "dump.bin"}, 0, {EMPTY, "bprom: read 512 words"}, {}},
        {"empty, blank", Chip::empty, "", {"blank"}, 1, {"bprom: 512 of 512 words are not blank\n" + EMPTY}, {}},
        {"empty, verify", Chip::empty, "", {"verify", "image.bin"}, 1, {EMPTY}, {"data line"}},
        {"empty, verify of a full image", Chip::empty, "", {"verify", "full.bin"}, 0,
         {EMPTY + "bprom: the MH74S571 matches full.bin\n"}, {}},
        {"empty, program", Chip::empty, "", {"program", "image.bin"}, 1, {"nothing was programmed\n" + EMPTY}, {},
         0},
        {"empty, program of a full image", Chip::empty, "", {"program", "full.bin"}, 0,
         {EMPTY + "bprom: nothing to program: the MH74S571 holds full.bin already; all 512 words verify"}, {}, 0},
        // A slow fuse: the retries take it.
        {"slow, program", Chip::blank, "slow=1FE.3@3", {"program", "image.bin"}, 0, {"bprom: programmed image.bin into the MH74S571: "},
         {"did not blow"}, static_cast<int>(FUSES) + 2},
        {"slow past the retries", Chip::blank, "slow=1FE.3@4", {"program", "image.bin"}, 1,
         {"bprom: 1 fuse did not blow after 3 pulses each\n"}, {}, static_cast<int>(FUSES) + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        socket_with(c.chip, c.faults);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        for (const std::string& part : c.not_said) EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
        if (c.pulses >= 0) {
            EXPECT_EQ(sim().programming_pulses(), static_cast<uint64_t>(c.pulses));
        }
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        EXPECT_TRUE(sim().faults().empty());
    }
}

// A diagnosis is a warning: -q keeps it, as it keeps the errors.
TEST_F(CliFaults, QuietKeepsTheDiagnoses) {
    socket_with(Chip::empty, "");
    const CliResult r = cli({"read", "-q", "dump.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, EMPTY);
}
