// Files that do not fit the chip: data outside it after --offset, and a binary file of another
// length than the chip's words. program refuses them before the card is touched unless told
// (--clip, --size-ok); verify and check say so in the same words and go on. The files are
// made by the program's own writers and by hand-made records, as srec_cat would make them.
#include <cstring>
#include <optional>

#include "buffer/file_writers.h"
#include "cli/cli.h"
#include "cli/cli_files.h"
#include "cli/cli_fixture.h"
#include "support/library_maker.h"
#include "support/record_text.h"
#include "support/run_command.h"

namespace {

// Intel HEX of words[from..to] at file address from + shift, in records of 16 bytes, without
// the end record: pieces of one file.
std::string hex_records(const std::vector<uint8_t>& words, uint32_t from, uint32_t to, uint32_t shift = 0) {
    std::string text;
    for (uint32_t a = from; a <= to; a += 16) {
        const uint32_t end = std::min(a + 15, to);
        text += ihex(0, static_cast<uint16_t>(a + shift), std::vector<uint8_t>(words.begin() + a, words.begin() + end + 1));
    }
    return text;
}
const std::string HEX_END = ihex(1, 0, {});

class CliFit : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        image = varied_image(28);
        set_chip(std::vector<uint8_t>(512, 0));
    }
    // The first n words of the image as a binary file, more than the image in 5s.
    std::string binary_of(size_t n) const {
        std::string s = binary(image).substr(0, std::min<size_t>(n, 512));
        return s + std::string(n > 512 ? n - 512 : 0, '\x05');
    }
    // The chip the image's words from..to would give at words at..., the rest blank.
    std::vector<uint8_t> placed(uint32_t from, uint32_t to, uint32_t at) const {
        std::vector<uint8_t> chip(512, 0);
        for (uint32_t a = from; a <= to; ++a) chip[at + a - from] = image[a];
        return chip;
    }
    std::vector<uint8_t> image;
};

}  // namespace

// The ranges of the data outside the chip, merged as they come in any order; a file of more
// ranges than are kept keeps the lowest, and says there are more.
TEST(AddressRanges, MergedInAnyOrderTheLowestKept) {
    const struct {
        std::vector<std::pair<uint64_t, uint64_t>> added;
        const char* text;
    } cases[] = {
        {{{0x200, 0x2FF}}, "200-2FF"},
        {{{0x7, 0x7}}, "007"},
        {{{0x200, 0x20F}, {0x210, 0x21F}}, "200-21F"},                       // touching
        {{{0x210, 0x21F}, {0x200, 0x20F}}, "200-21F"},                       // touching, from above
        {{{0x200, 0x27F}, {0x240, 0x2FF}}, "200-2FF"},                       // overlapping
        {{{0x400, 0x40F}, {0x200, 0x27F}}, "200-27F, 400-40F"},              // sorted
        {{{0x200, 0x20F}, {0x400, 0x40F}, {0x210, 0x3FF}}, "200-40F"},       // a gap filled
        {{{0x300, 0x30F}, {0x100, 0x10F}, {0x000, 0xFFF}}, "000-FFF"},       // all swallowed
        {{{0x10, 0x10}, {0x30, 0x30}, {0x50, 0x50}, {0x70, 0x70}, {0x90, 0x90}, {0xB0, 0xB0}, {0xD0, 0xD0},
          {0xF0, 0xF0}, {0x110, 0x110}},
         "010, 030, 050, 070, 090, 0B0, 0D0, 0F0, ..."},
        {{{0x110, 0x110}, {0x10, 0x10}, {0x30, 0x30}, {0x50, 0x50}, {0x70, 0x70}, {0x90, 0x90}, {0xB0, 0xB0},
          {0xD0, 0xD0}, {0xF0, 0xF0}},
         "010, 030, 050, 070, 090, 0B0, 0D0, 0F0, ..."},                     // the highest falls out
        // What lies below the cut stays exact: a range that reaches past it is kept up to it.
        {{{0x10, 0x10}, {0x30, 0x30}, {0x50, 0x50}, {0x70, 0x70}, {0x90, 0x90}, {0xB0, 0xB0}, {0xD0, 0xD0},
          {0xF0, 0xF0}, {0x110, 0x110}, {0xF1, 0x120}, {0x00, 0x00}},
         "000, 010, 030, 050, 070, 090, 0B0, 0D0, ..."},
        {{{0x10, 0x10}, {0x30, 0x30}, {0x50, 0x50}, {0x70, 0x70}, {0x90, 0x90}, {0xB0, 0xB0}, {0xD0, 0xD0},
          {0xF0, 0xF0}, {0x110, 0x110}, {0xF1, 0x120}},
         "010, 030, 050, 070, 090, 0B0, 0D0, 0F0-10F, ..."},
        {{{0x100000000, 0x1000000FF}}, "100000000-1000000FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AddressRanges r;
        for (const auto& [from, to] : c.added) r.add(from, to);
        EXPECT_EQ(address_ranges_text(r), c.text);
    }
}

// Each file, each command, each override: the exit code, standard error whole, and the chip
// after it (nothing touched when refused: not one port access).
TEST_F(CliFit, EachFileEachCommandEachOverride) {
    put("img.bin", binary_of(512));
    put("img256.bin", binary_of(256));
    put("img511.bin", binary_of(511));
    put("img513.bin", binary_of(513));
    put("header2.bin", "\xAA\x55" + binary_of(512));   // a 2-byte header before the image
    // srec_cat img.bin -binary -offset 0x100 -o at100.hex -intel, and the same as S records.
    put("at100.hex", file_text(FileFormat::intel, image.data(), 512, 0x100));
    put("at100.s19", file_text(FileFormat::motorola, image.data(), 512, 0x100));
    put("full.hex", file_text(FileFormat::intel, image.data(), 512, 0));
    // Half the image at 100: it fits, and gives words 100-1FF only.
    put("half.s19", file_text(FileFormat::motorola, image.data(), 256, 0x100));
    put("part.hex", hex_records(image, 0x000, 0x0FF) + hex_records(image, 0x180, 0x1FF) + HEX_END);
    put("scattered.hex", hex_records(image, 0x000, 0x0FF) + hex_records(image, 0x000, 0x07F, 0x200) +
                             hex_records(image, 0x000, 0x00F, 0x400) + HEX_END);
    const std::string at100_outside = "bprom: 256 bytes at 200-2FF lie outside the MH74S571 (000-1FF)";
    const std::string refused_at100 =
        at100_outside + "; nothing was programmed; --offset 100 puts it on the chip, --clip programs what fits\n";
    const std::vector<uint8_t> blank(512, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string err;                       // the whole of standard error
        std::optional<std::vector<uint8_t>> chip;   // the chip after it; none: as it was, untouched
    } cases[] = {
        {"512 bytes", {"program", "-q", "img.bin"}, 0, "", image},
        {"256 bytes", {"program", "img256.bin"}, 2,
         "bprom: img256.bin is 256 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"511 bytes", {"program", "img511.bin"}, 2,
         "bprom: img511.bin is 511 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"513 bytes", {"program", "img513.bin"}, 2,
         "bprom: img513.bin is 513 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"-q keeps the refusal", {"program", "-q", "img256.bin"}, 2,
         "bprom: img256.bin is 256 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"the dry run refuses too", {"program", "--dry-run", "img511.bin"}, 2,
         "bprom: img511.bin is 511 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"256 bytes, --size-ok", {"program", "-q", "--size-ok", "img256.bin"}, 0,
         "bprom: img256.bin is 256 bytes; the MH74S571 holds 512 words; words 100-1FF are left blank (--size-ok)\n",
         placed(0, 0xFF, 0)},
        {"513 bytes, --size-ok", {"program", "-q", "--size-ok", "img513.bin"}, 0,
         "bprom: img513.bin is 513 bytes; the MH74S571 holds 512 words; the byte past word 1FF is not programmed "
         "(--size-ok)\n",
         image},
        {"--clip is not for a length", {"program", "--clip", "img513.bin"}, 2,
         "bprom: img513.bin is 513 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"standard input", {"program", "-"}, 2,
         "bprom: (standard input) is 256 bytes; the MH74S571 holds 512 words; --size-ok programs it anyway\n", {}},
        {"HEX at offset 100", {"program", "at100.hex"}, 2, refused_at100, {}},
        {"S records at offset 100", {"program", "at100.s19"}, 2, refused_at100, {}},
        {"the dry run of HEX at 100", {"program", "--dry-run", "at100.hex"}, 2, refused_at100, {}},
        {"--size-ok is not for data outside", {"program", "--size-ok", "at100.hex"}, 2, refused_at100, {}},
        {"HEX at 100, --offset 100", {"program", "-q", "--offset", "100", "at100.hex"}, 0, "", image},
        {"HEX at 100, --clip", {"program", "-q", "--clip", "at100.hex"}, 0,
         at100_outside + "; not programmed (--clip)\n", placed(0, 0xFF, 0x100)},
        {"data outside in two places", {"program", "scattered.hex"}, 2,
         "bprom: 144 bytes at 200-27F, 400-40F lie outside the MH74S571 (000-1FF); nothing was programmed; --offset "
         "moves the data, --clip programs what fits\n",
         {}},
        // --offset given is the person's placement; the data it leaves outside still needs --clip.
        {"--offset 80", {"program", "--offset=80", "full.hex"}, 2,
         "bprom: 128 bytes at 000-07F lie outside the MH74S571 (file addresses 080-27F); nothing was programmed; "
         "--offset 0 puts it on the chip, --clip programs what fits\n",
         {}},
        {"--offset 80, --clip", {"program", "-q", "--offset=80", "--clip", "full.hex"}, 0,
         "bprom: 128 bytes at 000-07F lie outside the MH74S571 (file addresses 080-27F); not programmed (--clip)\n",
         placed(0x80, 0x1FF, 0)},
        {"a binary header skipped", {"program", "-q", "--offset=2", "--clip", "header2.bin"}, 0,
         "bprom: 2 bytes at 000-001 lie outside the MH74S571 (file addresses 002-201); not programmed (--clip)\n",
         image},
        {"a binary header, no --clip", {"program", "--offset=2", "header2.bin"}, 2,
         "bprom: 2 bytes at 000-001 lie outside the MH74S571 (file addresses 002-201); nothing was programmed; "
         "--offset 0 puts 000-1FF on the chip, --clip programs what fits\n",
         {}},
        {"a binary shifted short", {"program", "--offset=2", "img.bin"}, 2,
         "bprom: 2 bytes at 000-001 lie outside the MH74S571 (file addresses 002-201); nothing was programmed; "
         "--offset 0 puts it on the chip, --clip programs what fits\n"
         "bprom: img.bin has 510 bytes from --offset 2; the MH74S571 holds 512 words; --size-ok programs it anyway\n",
         {}},
        // A text file that names only part of the chip is fine: the other words are blank.
        {"HEX of two ranges", {"program", "-q", "part.hex"}, 0, "",
         [&] {
             std::vector<uint8_t> chip = placed(0, 0xFF, 0);
             for (uint32_t a = 0x180; a < 512; ++a) chip[a] = image[a];
             return chip;
         }()},
        {"S records of half", {"program", "-q", "half.s19"}, 0, "", placed(0, 0xFF, 0x100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(blank);
        ports().clear();
        const CliResult r = cli(c.args, binary_of(256));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (c.chip) {
            EXPECT_EQ(chip_words(), *c.chip);
        } else {
            EXPECT_EQ(ports().size(), 0u);   // refused before the card is looked for
            EXPECT_EQ(chip_words(), blank);
        }
    }
}

// verify and check say the same and go on: verify compares what fits and the words the file
// does not give as blank; check says what program would do; both give the file's ranges.
TEST_F(CliFit, VerifyAndCheckWarnInTheSameWordsAndGoOn) {
    put("at100.hex", file_text(FileFormat::intel, image.data(), 512, 0x100));
    put("img256.bin", binary_of(256));
    put("img513.bin", binary_of(513));
    put("part.hex", hex_records(image, 0x000, 0x0FF) + hex_records(image, 0x180, 0x1FF) + HEX_END);
    const std::string outside = "bprom: 256 bytes at 200-2FF lie outside the MH74S571 (000-1FF)";
    // The words in which the whole image differs from the half that fits, at word 100.
    const std::vector<uint8_t> clipped = placed(0, 0xFF, 0x100);
    int differ = 0;
    for (uint32_t a = 0; a < 512; ++a) differ += image[a] != clipped[a];
    const struct {
        const char* what;
        std::vector<uint8_t> chip;
        std::vector<std::string> args;
        int code;
        std::string err;
        const char* range = nullptr;   // check's range field
    } cases[] = {
        {"verify, the clipped image burnt", clipped, {"verify", "at100.hex"}, 0,
         outside + "; not compared; --offset 100 puts it on the chip\nbprom: the MH74S571 matches at100.hex\n"},
        {"verify, the whole image burnt", image, {"verify", "-q", "at100.hex"}, 1,
         outside + "; not compared; --offset 100 puts it on the chip\nbprom: " + std::to_string(differ) +
             " of 512 words differ\n"},
        {"verify, 256 bytes", placed(0, 0xFF, 0), {"verify", "img256.bin"}, 0,
         "bprom: img256.bin is 256 bytes; the MH74S571 holds 512 words; words 100-1FF are compared as blank\n"
         "bprom: the MH74S571 matches img256.bin\n"},
        {"verify, 513 bytes", image, {"verify", "img513.bin"}, 0,
         "bprom: img513.bin is 513 bytes; the MH74S571 holds 512 words; the byte past word 1FF is not compared\n"
         "bprom: the MH74S571 matches img513.bin\n"},
        {"check, HEX at 100", {}, {"check", "at100.hex"}, 0,
         outside + "; program refuses it without --clip; --offset 100 puts it on the chip\n", "100-1FF"},
        {"check, 256 bytes", {}, {"check", "img256.bin"}, 0,
         "bprom: img256.bin is 256 bytes; the MH74S571 holds 512 words; program refuses it without --size-ok\n",
         "000-0FF"},
        {"check, two ranges", {}, {"check", "part.hex"}, 0, "", "000-0FF, 180-1FF"},
        {"the dry run, two ranges", {}, {"program", "--dry-run", "--no-verify", "part.hex"}, 0,
         "bprom: part.hex gives 384 of 512 words: 000-0FF, 180-1FF; the others stay blank (0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(c.chip.empty() ? std::vector<uint8_t>(512, 0) : c.chip);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.args[0] == std::string("program")) {
            // The dry run's estimate follows the line of the ranges.
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_NE(r.err.find("bprom: dry run: "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.range) {
            EXPECT_NE(r.out.find(std::string("\nrange:    ") + c.range + "\n"), std::string::npos) << r.out;
        }
    }
    // A file given whole has no such line in its dry run.
    put("img.bin", binary_of(512));
    const CliResult whole = cli({"program", "--dry-run", "img.bin"});
    EXPECT_EQ(whole.err.find(" gives "), std::string::npos) << whole.err;
}

// The refusal's line in the production log: its own result word, the exit code 2, and no pulse.
TEST_F(CliFit, TheRefusalIsLoggedAsDoesNotFit) {
    put("img256.bin", binary_of(256));
    put("at100.hex", file_text(FileFormat::intel, image.data(), 512, 0x100));
    const std::string log = (tmp / "tray.log").string();
    for (const char* file : {"img256.bin", "at100.hex"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(cli({"program", "--log", log, file}).code, 2);
    }
    const CommandResult r = run_command("jq -r '[.result, .exit, .pulses] | @tsv' " + shell_quote(log));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "does-not-fit\t2\t0\ndoes-not-fit\t2\t0\n");
}

// The chip's name and words are the selected type's: a type of 256 words takes a file of 256
// bytes, and refuses one of 512 as it refuses data past its word 0FF.
TEST_F(CliFit, TheTypesWordsAndName) {
    DeviceType half = DEVICE_LIBRARY[0].types[0];
    half.word_count = 256;
    std::strcpy(half.name, "HALF");
    const LibraryMaker library({half});
    put("img256.bin", binary_of(256));
    put("img.bin", binary_of(512));
    put("at80.hex", file_text(FileFormat::intel, image.data(), 256, 0x80));
    put("full.hex", file_text(FileFormat::intel, image.data(), 512, 0));
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"program", "-q", "img256.bin"}, 0, ""},
        {{"program", "img.bin"}, 2,
         "bprom: img.bin is 512 bytes; the HALF holds 256 words; --size-ok programs it anyway\n"},
        {{"program", "at80.hex"}, 2,
         "bprom: 128 bytes at 100-17F lie outside the HALF (000-0FF); nothing was programmed; --offset 80 puts it on "
         "the chip, --clip programs what fits\n"},
        {{"program", "full.hex"}, 2,
         "bprom: 256 bytes at 100-1FF lie outside the HALF (000-0FF); nothing was programmed; --offset moves the "
         "data, --clip programs what fits\n"},
        {{"program", "--dry-run", "--offset", "80", "at80.hex"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        set_chip(std::vector<uint8_t>(512, 0));
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0 && c.args[1] == "--dry-run") {
            EXPECT_EQ(r.err.rfind("bprom: dry run: ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}
