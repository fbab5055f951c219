// The commands on a type of another word count: every loop, count, message and file takes the
// selected type's words. The type is the built-in entry with 256 words, on eight of its
// address lines; the ninth, pin 26, stays high after the power-up's reset, so the simulated
// chip answers with its words 100-1FF.
#include <algorithm>
#include <bit>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/cli.h"
#include "device/device_library.h"
#include "buffer/load_screen.h"
#include "cli/cli_fixture.h"
#include "device/settings_file.h"
#include "support/library_maker.h"

namespace {
constexpr uint32_t HALF = 256;

DeviceType half_type() {
    DeviceType t = DEVICE_LIBRARY[0].types[0];
    t.word_count = HALF;
    t.address_lines = 8;
    std::strcpy(t.name, "HALF");
    return t;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}
}  // namespace

class CliTypeTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        library.emplace(std::vector<DeviceType>{half_type()});
        // Words of no period, which a stuck address line's pattern would show in.
        for (uint32_t a = 0; a < 512; ++a) chip[a] = static_cast<uint8_t>((a * 7 + (a >> 5) + a * a / 3) & 0x0F);
        set_chip(chip);
    }
    // The words the type reaches: the chip's upper half.
    std::vector<uint8_t> reached() const { return {chip.begin() + HALF, chip.end()}; }

    std::optional<LibraryMaker> library;
    std::vector<uint8_t> chip = std::vector<uint8_t>(512);
};

TEST_F(CliTypeTest, ReadWritesTheTypesWordsAndSumsThemOnly) {
    const auto words = reached();
    unsigned sum = 0;
    for (uint8_t w : words) sum += w;
    const CliResult r = cli({"read", "out.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("out.bin"), binary(words));
    const ToolDigests want = tool_digests(words);   // of the type's 256 bytes only
    EXPECT_EQ(r.err, "bprom: read 256 words of the HALF into out.bin: checksum " + hex(sum & 0xFFFF, 4) + ", CRC-32 " +
                         want.crc32 + ", SHA-1 " + want.sha1 + "\n");
    // 256 words read in each of the two passes, each by four reads of the data lines' register
    // (pins 21-24: E2).
    const auto regs = ports().registers();
    EXPECT_EQ(std::count_if(regs.begin(), regs.end(), [](const std::string& r) { return r.rfind("r E2 ", 0) == 0; }),
              2 * 4 * 256);
}

TEST_F(CliTypeTest, CountsAndMessagesAreTheTypes) {
    auto image = reached();
    image[0x005] ^= 0x1;
    put("one_off.bin", binary(image));
    put("whole.bin", binary(chip));   // 512 bytes: the upper half is outside this chip
    put("empty.hex", ":00000001FF\n");
    std::vector<uint8_t> blank(512, 0);
    blank[0x1FF] = 0x3;
    blank[0x0FF] = 0x3;   // outside what the type reaches
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool blank_chip;
        int code;
        std::string out;   // a part of standard output
        std::string err;   // a part of standard error
    } cases[] = {
        {"verify", {"verify", "one_off.bin"}, false, 1,
         "005: expected " + hex(image[5], 1) + ", found " + hex(chip[0x105], 1) + "\n",
         "bprom: 1 of 256 words differ\n"},
        {"blank", {"blank"}, true, 1, "0FF: found 3\n", "bprom: 1 of 256 words are not blank\n"},
        {"check", {"check", "whole.bin"}, false, 0, "range:    000-0FF\nwords:    256 of 256 given\n",
         "bprom: whole.bin is 512 bytes; the HALF holds 256 words; program refuses it without --size-ok\n"},
        {"no byte", {"check", "empty.hex"}, false, 2, "",
         "bprom: empty.hex: no byte for the chip (Intel HEX, words 000-0FF at file addresses 0-FF)\n"},
        {"offset room", {"read", "-f", "ihex", "--offset", "FFFFFF01", "out.hex"}, false, 2, "",
         "bprom: --offset FFFFFF01 leaves no room for 256 words below address 100000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.blank_chip) set_chip(blank);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        set_chip(chip);
    }
    // The last word's address still fits below 100000000.
    EXPECT_EQ(cli({"read", "-f", "ihex", "--offset", "FFFFFF00", "out.hex"}).code, 0);
}

TEST_F(CliTypeTest, ProgramBlowsAndVerifiesTheTypesWords) {
    const std::vector<uint8_t> none(512, 0);
    set_chip(none);
    std::vector<uint8_t> image(HALF, 0);
    image[0x000] = 0x1;
    image[0x0FF] = 0x6;
    put("image.bin", binary(image));
    EXPECT_EQ(program_least_us(selected_type(), 0, 0, FinalVerify::none), 2 * 200000u + HALF * 30000u);
    EXPECT_EQ(program_least_us(selected_type(), 0, 0, FinalVerify::margins), 3 * (2 * 200000u + HALF * 30000u));
    const CliResult dry = cli({"program", "--dry-run", "image.bin"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    char estimate[32];
    std::snprintf(estimate, sizeof estimate, "about %.1f s",
                  static_cast<double>(program_least_us(selected_type(), 3, 2, FinalVerify::margins)) / 1e6);
    EXPECT_NE(dry.err.find(estimate), std::string::npos) << dry.err;

    const CliResult r = cli({"program", "image.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "bprom: programmed image.bin into the HALF: 3 fuses blown in 2 words; 3 pulses given, the longest 4.0 ms; all 256 words verify at 4.5 V and 5.5 V\n");
    std::vector<uint8_t> want = none;
    for (uint32_t a = 0; a < HALF; ++a) want[HALF + a] = image[a];
    for (uint32_t a = 0; a < 512; ++a) EXPECT_EQ(sim().chip_byte(static_cast<int>(a)) & 0x0F, want[a]) << a;
}

// The MH74S287 of the library: named by --type in any case or selected by bprom.DAT as the
// screens select it, listed by bprom list, named in every summary; read as an MH74S571 it is
// named by the words it gives.
class CliMH74S287Test : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        use_chip_type("MH74S287");
        for (uint32_t a = 0; a < 256; ++a) chip[a] = static_cast<uint8_t>((a * 5 + (a >> 4)) & 0x0F);
    }
    std::vector<uint8_t> chip = std::vector<uint8_t>(256);
};

TEST_F(CliMH74S287Test, ListGivesEveryTypeOfTheLibraryALine) {
    const CliResult r = cli({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "TESLA  MH74S571  512 x 4  VCC 5.0V  Vprog 21.0V  TESLA data sheet MH74S571\n"
              "TESLA  MH74S287  256 x 4  VCC 5.0V  Vprog 21.0V  TESLA data sheets MH74S287 and MH74S571\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ports().registers().empty()) << "list touches no card";
    EXPECT_EQ(cli({"list", "extra"}).code, 2);
    EXPECT_EQ(cli({"list", "-q"}).code, 2);
}

TEST_F(CliMH74S287Test, TheTypeByNameOrByTheSettingsFile) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* settings;   // bprom.DAT, nullptr: none
        int code;
        std::string err;
    } cases[] = {
        {"by name", {"blank", "--type", "MH74S287"}, nullptr, 0, "bprom: the MH74S287 is blank\n"},
        {"in any case", {"blank", "-t", "mh74s287"}, nullptr, 0, "bprom: the MH74S287 is blank\n"},
        {"=", {"blank", "--type=Mh74S287"}, nullptr, 0, "bprom: the MH74S287 is blank\n"},
        {"the settings file's", {"blank"}, "E\n0\n1\n0\n0\n", 0, "bprom: the MH74S287 is blank\n"},
        {"over the settings file", {"blank", "-t", "MH74S287"}, "E\n0\n0\n0\n0\n", 0, "bprom: the MH74S287 is blank\n"},
        {"unknown", {"blank", "--type", "MH74S288"}, nullptr, 2,
         "bprom: --type must be MH74S571 or MH74S287 (in any case), not 'MH74S288'\n"
         "Try 'bprom --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(work / settings_file_name());
        if (c.settings) put(settings_file_name(), c.settings);
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
    }
    const CliResult check = cli({"check", "-t", "MH74S287", put("img.bin", binary(chip))});
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_NE(check.out.find("type:     MH74S287, 256 x 4\nrange:    000-0FF\nwords:    256 of 256 given\n"),
              std::string::npos)
        << check.out;
}

// The 256 words programmed, verified at the margins and read back, the summaries naming it;
// pin 26, its /CE2, low through every access of the runs.
TEST_F(CliMH74S287Test, ProgramVerifyAndReadTheMH74S287) {
    put("img.bin", binary(chip));
    const CliResult p = cli({"program", "-t", "MH74S287", "img.bin"});
    EXPECT_EQ(p.code, 0) << p.err;
    unsigned fuses = 0, words = 0;
    for (uint8_t w : chip) {
        fuses += static_cast<unsigned>(std::popcount(w));
        words += w != 0;
    }
    EXPECT_EQ(p.err, "bprom: programmed img.bin into the MH74S287: " + std::to_string(fuses) + " fuses blown in " +
                         std::to_string(words) + " words; " +
                         std::to_string(fuses) + " pulses given, the longest 4.0 ms; all 256 words verify at 4.5 V and 5.5 V\n");
    for (uint32_t a = 0; a < 256; ++a) ASSERT_EQ(sim().chip_byte(static_cast<int>(a)) & 0x0F, chip[a]) << a;
    const CliResult v = cli({"verify", "--margins", "-t", "MH74S287", "img.bin"});
    EXPECT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(v.err, "bprom: the MH74S287 matches img.bin at 5.0 V, 4.5 V and 5.5 V\n");
    const CliResult r = cli({"read", "-t", "MH74S287", "out.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("out.bin"), binary(chip));
    EXPECT_EQ(r.err.rfind("bprom: read 256 words of the MH74S287 into out.bin: ", 0), 0u) << r.err;
}

// An MH74S287 in the socket read as the MH74S571 (the settings file's default): with A8 on its
// /CE2, words 100-1FF read F, and every command that reads the chip says what it may be.
TEST_F(CliMH74S287Test, AnMH74S287ReadAsAnMH74S571IsNamed) {
    set_chip(chip);
    const std::string named =
        "bprom: words 100-1FF read F and 000-0FF hold data: a 256 x 4 chip such as the MH74S287? (--type MH74S287)\n";
    std::vector<uint8_t> as_512(512, 0xF);
    std::copy(chip.begin(), chip.end(), as_512.begin());
    put("as512.bin", binary(as_512));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"read", "out.bin"}, {"blank"}, {"verify", "as512.bin"}}) {
        SCOPED_TRACE(args[0]);
        const CliResult r = cli(args);
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
    EXPECT_EQ(get("out.bin"), binary(as_512));
    // The same with --type MH74S287 reads the chip as it is, and says nothing of it.
    const CliResult right = cli({"read", "-t", "MH74S287", "out.bin"});
    EXPECT_EQ(right.err.find("such as"), std::string::npos) << right.err;
}

// A command shows no screen: the screens' state records of the layers it links (the load
// screen's browse state) are not built by it, nor left to be destroyed at its end.
TEST_F(CliMH74S287Test, ACommandBuildsNoScreenState) {
    ASSERT_FALSE(g_load.built());
    put("img.bin", binary(chip));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"program", "-t", "MH74S287", "img.bin"}, {"read", "-t", "MH74S287", "out.bin"},
          {"check", "img.bin"}, {"list"}})
        EXPECT_EQ(cli(args).code, 0) << args[0];
    EXPECT_FALSE(g_load.built());
}
