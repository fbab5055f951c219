// program refuses an image that is plainly not one of a 4-bit chip (bits 4-7 that vary from
// byte to byte: text taken as binary, an 8-bit ROM's image) before the card is touched, unless
// --force; a 4-bit image (the same bits 4-7 throughout) is programmed with the warning only,
// and check and verify only warn.
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_image_check.h"
#include "support/record_text.h"

namespace {

// The image a file gives, as program reads it.
ChipImage image_of(CliStreams& io, const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", file};
    args.insert(args.end(), extra.begin(), extra.end());
    CliRequest r;
    std::string error;
    EXPECT_TRUE(cli_parse(args, r, error)) << error;
    ChipImage image;
    EXPECT_EQ(cli_load_image(r, io, image), CLI_SUCCESS);
    return image;
}

class CliFourBit : public CliTest {
protected:
    std::string seen(const std::string& file, std::vector<std::string> extra = {}) {
        CliStreams io;
        io.err = std::tmpfile();
        const ChipImage image = image_of(io, file, extra);
        std::fclose(io.err);
        return high_bits_vary(image);
    }
};

// A text file with a byte-order mark, read as binary: ":10000000..." after EF BB BF.
const std::string BOM_HEX = "\xEF\xBB\xBF" + ihex(0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) +
                            ihex(1, 0, {});

}  // namespace

TEST_F(CliFourBit, WhatCountsAsBitsThatVary) {
    const struct {
        const char* what;
        std::string file, content;
        std::vector<std::string> extra;
        std::string seen;
    } cases[] = {
        {"a 4-bit image", "a.bin", std::string("\x01\x02\x0F\x00", 4), {}, ""},
        {"read by an 8-bit programmer: every F", "b.bin", "\xF1\xF2\xFF\xF0", {}, ""},
        {"one byte", "c.bin", "\x37", {}, ""},
        {"the same nibble throughout", "d.bin", "\x37\x3A", {}, ""},
        {"text", "e.bin", "7:\n", {}, "bits 4-7 vary: 37 at 000, 3A at 001, 0A at 002"},
        {"five bytes, the last differs", "f.bin", "\x31\x32\x33\x34\x45", {},
         "bits 4-7 vary: 31 at 000, 32 at 001, 33 at 002, 34 at 003, 45 at 004"},
        {"more than is listed", "g.bin", "\x31\x42\x33\x34\x35\x36", {}, "bits 4-7 vary: 31 at 000, 42 at 001, 33 at 002, 34 at 003, ..."},
        {"a text as binary", "h.bin", BOM_HEX, {}, "bits 4-7 vary: EF at 000, BB at 001, BF at 002, 3A at 003, ..."},
        // Only the bytes the file gives inside the chip: not the words it leaves blank...
        {"F bytes with a gap", "i.hex", ihex(0, 0x000, {0xF1, 0xF2}) + ihex(0, 0x100, {0xF3}) + ihex(1, 0, {}), {}, ""},
        // ... nor the bytes outside it.
        {"bytes outside", "j.hex", ihex(0, 0x000, {0x01, 0x02}) + ihex(0, 0x200, {0x41, 0x52}) + ihex(1, 0, {}), {}, ""},
        {"below the offset", "k.bin", std::string("\x41\x52\x01\x02", 4), {"--offset=2"}, ""},
        // A word given twice: its last byte.
        {"a word given again", "l.hex", ihex(0, 0, {0x41, 0x02}) + ihex(0, 0, {0x01}) + ihex(1, 0, {}), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.file, c.content);
        EXPECT_EQ(seen(c.file, c.extra), c.seen);
    }
}

// Text taken as binary (here by -f bin; an Intel HEX file with a byte-order mark is read as
// Intel HEX by its content) is refused with exit 2 before the card is touched (not one port
// access), the dry run too; with --force programmed as bits 0-3 with the warning only.
TEST_F(CliFourBit, ProgramRefusesTextTakenAsBinaryUnlessForced) {
    const std::string refusal =
        "bprom: (standard input): bits 4-7 vary: EF at 000, BB at 001, BF at 002, 3A at 003, ...; not a 4-bit image; "
        "--force programs bits 0-3 anyway\n";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"program", "-f", "bin", "-"},
                                              {"program", "-f", "bin", "--dry-run", "-"},
                                              {"program", "-f", "bin", "-q", "-"}}) {
        SCOPED_TRACE(args[3]);
        ports().clear();
        const CliResult r = cli(args, BOM_HEX);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 2u) << r.err;   // the warning, then the refusal
        EXPECT_NE(r.err.find(" bytes have bits 4-7 set; only bits 0-3 are used\n" + refusal), std::string::npos)
            << r.err;
        EXPECT_EQ(ports().size(), 0u);
    }
    // Text is never the chip's length either: forced, it is programmed as a short binary file.
    const CliResult forced = cli({"program", "-f", "bin", "--force", "--size-ok", "-"}, BOM_HEX);
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.err.find("not a 4-bit image"), std::string::npos);
    std::vector<uint8_t> want(512, 0);
    for (size_t a = 0; a < BOM_HEX.size(); ++a) want[a] = static_cast<uint8_t>(BOM_HEX[a]) & 0x0F;
    EXPECT_EQ(chip_words(), want);
    EXPECT_EQ(ports().writes_to(REG_STATUS).back(), STATUS_PASSED);
}

TEST_F(CliFourBit, AFourBitImageAndTheOtherCommandsOnlyWarn) {
    // Every byte F in bits 4-7, as an 8-bit programmer reads a 4-bit part.
    std::string high(512, '\0');
    for (int a = 0; a < 512; ++a) high[a] = static_cast<char>(0xF0 | (a & 0x0F));
    put("high.bin", high);
    const CliResult programmed = cli({"program", "high.bin"});
    EXPECT_EQ(programmed.code, 0) << programmed.err;
    EXPECT_NE(programmed.err.find("bprom: high.bin: 512 bytes have bits 4-7 set; only bits 0-3 are used\n"),
              std::string::npos);
    put("text.bin", BOM_HEX);
    const CliResult checked = cli({"check", "text.bin"});
    EXPECT_EQ(checked.code, 0);
    EXPECT_EQ(checked.err.find("not a 4-bit image"), std::string::npos);
    const CliResult verified = cli({"verify", "text.bin"});
    EXPECT_EQ(verified.code, 1);   // the chip holds the other image
    EXPECT_EQ(verified.err.find("not a 4-bit image"), std::string::npos);
    EXPECT_NE(verified.err.find("bytes have bits 4-7 set"), std::string::npos);
}
