// A file as a chip image (check), by the load screen's record rules, and the chip written as a
// file (read) that the project's own readers read back.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "buffer/file_readers.h"
#include "buffer/file_writers.h"
#include "cli/cli.h"
#include "cli/cli_files.h"
#include "cli/cli_fixture.h"
#include "cli/cli_text.h"
#include "support/hexfile_oracle.h"
#include "support/record_text.h"

namespace {

// The value of "key:" in check's description.
std::string field(const std::string& out, const std::string& key) {
    for (const std::string& line : lines_of(out))
        if (line.rfind(key + ":", 0) == 0) {
            const size_t v = line.find_first_not_of(' ', key.size() + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
    return "<no " + key + ">";
}

class CliFiles : public CliTest {};

}  // namespace

// The formatter of every message: as long as its text, past any buffer a message once had, and
// empty when its text is.
TEST(Strprintf, AsLongAsItsText) {
    const std::string name(5000, 'n');
    EXPECT_EQ(strprintf("%s: %04X", name.c_str(), 0x12u), name + ": 0012");
    EXPECT_EQ(strprintf("%s", ""), "");
    EXPECT_EQ(strprintf("%-4s|%5.1f|%03X|%zu", "ab", 2.5, 0xFu, size_t{7}), "ab  |  2.5|00F|7");
}

TEST(CliFormats, ByExtensionElseByContent) {
    const struct {
        const char* path;
        bool named;
        FileFormat format;
    } names[] = {
        {"a.hex", true, FileFormat::intel},      {"A.HEX", true, FileFormat::intel},
        {"a.ihx", true, FileFormat::intel},      {"a.ihex", true, FileFormat::intel},
        {"a.ihe", true, FileFormat::intel},      {"a.s19", true, FileFormat::motorola},
        {"a.S28", true, FileFormat::motorola},   {"a.s37", true, FileFormat::motorola},
        {"a.srec", true, FileFormat::motorola},  {"a.mot", true, FileFormat::motorola},
        {"a.s", true, FileFormat::motorola},     {"a.bin", true, FileFormat::binary},
        {"a.rom", false, FileFormat::binary},    {"noext", false, FileFormat::binary},
        {"dir.hex/file", false, FileFormat::binary}, {"a.hex.txt", false, FileFormat::binary},
    };
    for (const auto& n : names) {
        FileFormat f = FileFormat::binary;
        EXPECT_EQ(cli_format_of_extension(n.path, f), n.named) << n.path;
        if (n.named) {
            EXPECT_EQ(f, n.format) << n.path;
        }
    }
    const struct {
        std::string content;
        FileFormat format;
    } contents[] = {
        {":00000001FF\n", FileFormat::intel},  {" \r\n\t:1000", FileFormat::intel},
        {"S1130000", FileFormat::motorola},    {"\nS9030000FC", FileFormat::motorola},
        {"Sx", FileFormat::binary},            {"s1130000", FileFormat::binary},
        {std::string("\0\x01:", 3), FileFormat::binary}, {"", FileFormat::binary},
        {"   ", FileFormat::binary},           {"S", FileFormat::binary},
        // A byte-order mark at the very start is no content; elsewhere, or cut short, it is.
        {"\xEF\xBB\xBF:00000001FF\n", FileFormat::intel}, {"\xEF\xBB\xBF\r\nS1130000", FileFormat::motorola},
        {"\xEF\xBB:00000001FF\n", FileFormat::binary},     {" \xEF\xBB\xBF:00000001FF\n", FileFormat::binary},
    };
    for (const auto& c : contents) EXPECT_EQ(cli_format_of_content(c.content), c.format) << c.content;
}

TEST_F(CliFiles, CheckDescribesTheImageAndTouchesNoPort) {
    const auto words = ramp_image();
    put("full.bin", binary(words));
    uint16_t sum = 0;
    unsigned fuses = 0;
    for (uint8_t w : words) {
        sum = static_cast<uint16_t>(sum + w);
        fuses += static_cast<unsigned>(__builtin_popcount(w));
    }
    char sum_text[8];
    std::snprintf(sum_text, sizeof sum_text, "%04X", sum);
    const CliResult r = cli({"check", "full.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(field(r.out, "file"), "full.bin");
    EXPECT_EQ(field(r.out, "format"), "binary");
    EXPECT_EQ(field(r.out, "range"), "000-1FF");
    EXPECT_EQ(field(r.out, "words"), "512 of 512 given");
    EXPECT_EQ(field(r.out, "checksum"), sum_text);
    // python3 -c 'import zlib, hashlib; w = bytes((a * 7 + a // 16) & 15 for a in range(512)); ...'
    EXPECT_EQ(field(r.out, "crc32"), "1E5701AC");
    EXPECT_EQ(field(r.out, "sha1"), "8320b2e82ad79d1cf1b3857e2ef5f2f863a4842c");
    EXPECT_EQ(field(r.out, "fuses"), std::to_string(fuses) + " to blow");
    // In this order, the SHA-1 right after the CRC-32.
    EXPECT_NE(r.out.find("\ncrc32:    1E5701AC\nsha1:     8320b2e8"), std::string::npos) << r.out;
    EXPECT_EQ(ports().size(), 0u);
}

// A dump is known by the CRC-32 and the SHA-1 of its 512-byte binary image, a word a byte:
// values from python3 -c 'import zlib, hashlib; ...' for the known chips, and gzip's and
// sha1sum's for the file that read wrote.
TEST_F(CliFiles, ReadNamesTheDumpByItsCrc32AndSha1) {
    const struct {
        const char* what;
        std::vector<uint8_t> chip;
        const char* summary_end;
        int code = 0;
    } cases[] = {
        {"blank", std::vector<uint8_t>(512, 0), "checksum 0000, CRC-32 B2AA7578, SHA-1 5c3eb80066420002bc3dcc7ca4ab6efad7ed4ae5"},
        {"every fuse blown", std::vector<uint8_t>(512, 0x0F),
         "checksum 1E00, CRC-32 7548F594, SHA-1 fcca8ffcb6dd238ca8952dc36883d66cfbe018ca", 1},   // as an empty socket reads
        {"a ramp", ramp_image(), "CRC-32 1E5701AC, SHA-1 8320b2e82ad79d1cf1b3857e2ef5f2f863a4842c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(c.chip);
        for (const char* file : {"dump.hex", "dump.bin"}) {
            const CliResult r = cli({"read", file});
            EXPECT_EQ(r.code, c.code) << r.err;
            const std::string end = std::string(c.summary_end) + "\n";
            ASSERT_GE(r.err.size(), end.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);   // whatever the file's format
        }
        const std::string bytes = get("dump.bin");
        const ToolDigests tools = tool_digests({bytes.begin(), bytes.end()});
        EXPECT_NE(std::string(c.summary_end).find("CRC-32 " + tools.crc32 + ", SHA-1 " + tools.sha1), std::string::npos)
            << tools.crc32 << " " << tools.sha1;
    }
}

// Bytes outside the chip and bits 4-7 are counted in warnings; the offset moves the window;
// a word the file does not give is blank.
TEST_F(CliFiles, ImageRulesWarningsAndOffset) {
    const struct {
        std::string name, content;
        std::vector<std::string> extra;   // more arguments
        const char *range, *words, *checksum;
        const char* warning;   // a line of standard error, or ""
    } cases[] = {
        {"a.hex", ihex(0, 0x10, {0x01, 0x12, 0xF3}) + ihex(1, 0, {}), {}, "010-012", "3 of 512 given", "0006",
         "bprom: a.hex: 2 bytes have bits 4-7 set; only bits 0-3 are used"},
        {"b.hex", ihex(0, 0x1FE, {1, 2, 3, 4}) + ihex(1, 0, {}), {}, "1FE-1FF", "2 of 512 given", "0003",
         "bprom: 2 bytes at 200-201 lie outside the MH74S571 (000-1FF); program refuses it without --clip; "
         "--offset 1FE puts it on the chip"},
        // The offset: file address 0x1000 is word 0; what lies below it is outside.
        {"c.s19", "S1061000050607D7\nS1040FFF09E4\nS9030000FC\n", {"--offset", "1000"}, "000-002", "3 of 512 given",
         "0012",
         "bprom: 1 byte at FFF lies outside the MH74S571 (file addresses 1000-11FF); program refuses it without "
         "--clip; --offset FFF puts it on the chip"},
        // Intel's extended linear base and a segment base, as the load screen reads them.
        {"d.ihx", ihex(4, 0, {0x00, 0x01}) + ihex(0, 0x0005, {7}) + ihex(2, 0, {0x00, 0x00}) + ihex(0, 0x0100, {9}),
         {"--offset=10000"}, "005-005", "1 of 512 given", "0007",
         "bprom: 1 byte at 100 lies outside the MH74S571 (file addresses 10000-101FF); program refuses it without "
         "--clip; --offset 100 puts 100-2FF on the chip"},
        // Binary with an offset: the bytes before it lie outside the chip, and those after it are
        // fewer than the chip's words.
        {"e.bin", std::string("\x0F\x0F\x01\x02", 4), {"--offset", "2"}, "000-001", "2 of 512 given", "0003",
         "bprom: 2 bytes at 000-001 lie outside the MH74S571 (file addresses 002-201); program refuses it without "
         "--clip; --offset 0 puts it on the chip\n"
         "bprom: e.bin has 2 bytes from --offset 2; the MH74S571 holds 512 words; program refuses it without "
         "--size-ok"},
        // A word given twice has the last value; nothing after the end record counts.
        {"f.hex", ihex(0, 0, {1}) + ihex(0, 0, {5}) + ihex(1, 0, {}) + ihex(0, 1, {9}), {}, "000-000",
         "1 of 512 given", "0005", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.content);
        std::vector<std::string> args = {"check", c.name};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(field(r.out, "range"), c.range);
        EXPECT_EQ(field(r.out, "words"), c.words);
        EXPECT_EQ(field(r.out, "checksum"), c.checksum);
        EXPECT_EQ(r.err, *c.warning ? std::string(c.warning) + "\n" : "");
    }
}

TEST_F(CliFiles, FilesThatCannotBeUsedAreExitTwoWithTheirNameAndLine) {
    put("bad.hex", ihex(0, 0, {1, 2}) + "# a comment line is skipped\n:0300000001020304\n");
    put("short.s19", "S0030000FC\nS107000001\n");
    put("type.hex", ":00000006FA\n");
    put("empty.hex", "no records at all\n");
    put("empty.bin", "");
    put("far.hex", ihex(0, 0x0800, {1, 2, 3}) + ihex(1, 0, {}));
    std::filesystem::create_directories(work / "adir");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"check", "bad.hex"}, "bprom: bad.hex:3: checksum error (Intel HEX)"},
        {{"check", "short.s19"}, "bprom: short.s19:2: bad digit or record cut short (Motorola S)"},
        {{"check", "type.hex"}, "bprom: type.hex:1: unknown record type (Intel HEX)"},
        {{"check", "empty.hex"}, "bprom: empty.hex: no byte for the chip (Intel HEX, words 000-1FF at file addresses 0-1FF)"},
        {{"check", "empty.bin"}, "bprom: empty.bin: no byte for the chip (binary"},
        {{"check", "far.hex"}, "the file's data lies at 800-802; --offset 800 puts it on the chip"},
        {{"program", "--clip", "far.hex"}, "the file's data lies at 800-802; --offset 800 puts it on the chip"},
        {{"check", "missing.hex"}, "bprom: missing.hex: cannot open: No such file or directory"},
        {{"check", "adir"}, "bprom: adir: cannot read: Is a directory"},
        {{"check", "-f", "ihex", "-"}, "bprom: (standard input):1: bad digit or record cut short (Intel HEX)"},
        {{"program", "bad.hex"}, "bprom: bad.hex:3: checksum error"},
        {{"verify", "missing.hex"}, "bprom: missing.hex: cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ports().clear();
        const CliResult r = cli(c.args, ":zz\n");
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ports().size(), 0u);   // a bad file is found before the card is looked for
    }
}

TEST_F(CliFiles, StandardInputInEveryFormatByContentOrByName) {
    const auto words = ramp_image();
    for (FileFormat f : {FileFormat::binary, FileFormat::intel, FileFormat::motorola}) {
        const std::string text = file_text(f, words.data(), words.size(), 0);
        for (bool named : {false, true}) {
            std::vector<std::string> args = {"check", "-"};
            if (named) args = {"check", "-f", f == FileFormat::binary ? "bin" : f == FileFormat::intel ? "ihex" : "srec", "-"};
            const CliResult r = cli(args, text);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(field(r.out, "file"), "(standard input)");
            EXPECT_EQ(field(r.out, "format"), cli_format_name(f));
            EXPECT_EQ(field(r.out, "words"), "512 of 512 given");
        }
    }
}

// Real files of the shared set whose first 512 addresses are all given: the image is the
// low nibble of srec_cat's image of them.
TEST_F(CliFiles, RealFilesGiveTheImageOfTheirOracle) {
    SKIP_WITHOUT_HEXFILES();
    int checked = 0;
    for (const HexOracle& o : hex_oracles()) {
        if (o.first512.size() != 1 || o.first512[0] != std::make_pair(0u, 511u)) continue;
        SCOPED_TRACE(o.file.string());
        const auto image = read_all(o.file.string() + ".first512.bin");
        std::vector<uint8_t> words(512);
        for (int a = 0; a < 512; ++a) words[a] = image[a] & 0x0F;
        const ToolDigests want = tool_digests(words);
        const CliResult r = cli({"check", o.file.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(field(r.out, "format"), o.motorola ? "Motorola S" : "Intel HEX");
        EXPECT_EQ(field(r.out, "crc32"), want.crc32);
        EXPECT_EQ(field(r.out, "sha1"), want.sha1);
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

namespace {
// The bytes this process has read so far (its read and pread calls, whatever the file).
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long long n = 0;
        io >> n;
        if (key == "rchar:") return n;
    }
    return -1;
}
}  // namespace

// An input past the limit is refused without being read: a regular file's length says so
// before any of its bytes are read, however sparse and large it is.
TEST_F(CliFiles, AFilePastTheLimitIsRefusedUnread) {
    const std::filesystem::path big = work / "big.bin";
    {
        std::ofstream(big, std::ios::binary).put('\0');
    }
    std::filesystem::resize_file(big, uint64_t{2} << 30);   // 2 GiB, sparse
    const long long before = bytes_read_so_far();
    ASSERT_GE(before, 0) << "no /proc/self/io here";
    const CliResult r = cli({"check", "big.bin"});
    const long long read = bytes_read_so_far() - before;
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bprom: big.bin: cannot read: more than 1 GiB; not an image of a chip\n");
    EXPECT_LT(read, 1 << 20);
    // Exactly the limit is an input like any other: its first bytes are the chip's.
    std::filesystem::resize_file(big, INPUT_LIMIT);
    const CliResult at_limit = cli({"check", "big.bin"});
    EXPECT_EQ(at_limit.code, 0) << at_limit.err;
    EXPECT_EQ(field(at_limit.out, "words"), "512 of 512 given");
}

// A byte-order mark before the first record: the record is read, by name and by content alike.
TEST_F(CliFiles, AByteOrderMarkBeforeTheFirstRecordIsSkipped) {
    const auto words = ramp_image();
    const std::string bom = UTF8_BOM;
    put("marked.hex", bom + file_text(FileFormat::intel, words.data(), words.size(), 0));
    put("marked.s19", bom + file_text(FileFormat::motorola, words.data(), words.size(), 0));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "marked.hex"}, {"check", "marked.s19"}, {"check", "-"}}) {
        SCOPED_TRACE(args[1]);
        const CliResult r = cli(args, bom + file_text(FileFormat::intel, words.data(), words.size(), 0));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(field(r.out, "format"), args[1] == "marked.s19" ? "Motorola S" : "Intel HEX");
        EXPECT_EQ(field(r.out, "words"), "512 of 512 given");
    }
}

// Data that lies wholly outside the chip: where it lies, and the offset that puts its first
// byte on word 0, which then does.
TEST_F(CliFiles, DataWhollyOutsideTheChipSaysWhereItLiesAndTheOffset) {
    put("firmware.s19", file_text(FileFormat::motorola, std::vector<uint8_t>(0x108, 0x05).data(), 0x108, 0x8000));
    const CliResult r = cli({"check", "firmware.s19"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("bprom: firmware.s19: no byte for the chip (Motorola S, words 000-1FF at file addresses "
                         "0-1FF); the file's data lies at 8000-8107; --offset 8000 puts it on the chip\n"),
              std::string::npos)
        << r.err;
    const CliResult moved = cli({"check", "--offset", "8000", "firmware.s19"});
    EXPECT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(field(moved.out, "words"), "264 of 512 given");
    // Binary data below an offset that passes it.
    put("small.bin", std::string(16, '\x03'));
    const CliResult past = cli({"check", "--offset=100", "small.bin"});
    EXPECT_NE(past.err.find("; the file's data lies at 0-F; --offset 0 puts it on the chip\n"), std::string::npos)
        << past.err;
    // Data of more words than the chip's: that offset puts a chip's worth of it there, and
    // program takes that with --clip.
    put("wide.hex", file_text(FileFormat::intel, std::vector<uint8_t>(0x1000, 0x05).data(), 0x1000, 0x10000));
    const CliResult wide = cli({"program", "wide.hex"});
    EXPECT_EQ(wide.code, 2);
    EXPECT_EQ(wide.err, "bprom: wide.hex: no byte for the chip (Intel HEX, words 000-1FF at file addresses 0-1FF); the "
                        "file's data lies at 10000-10FFF; --offset 10000 puts 10000-101FF on the chip\n");
    const CliResult there = cli({"program", "--offset", "10000", "wide.hex"});
    EXPECT_EQ(there.code, 2);
    EXPECT_EQ(there.err, "bprom: 3584 bytes at 10200-10FFF lie outside the MH74S571 (file addresses 10000-101FF); "
                         "nothing was programmed; --offset moves the data, --clip programs what fits\n");
    EXPECT_EQ(chip_words(), std::vector<uint8_t>(512, 0));
    const CliResult clipped = cli({"program", "-q", "--offset", "10000", "--clip", "wide.hex"});
    EXPECT_EQ(clipped.code, 0) << clipped.err;
    EXPECT_EQ(chip_words(), std::vector<uint8_t>(512, 0x05));
}

// The format told by the content as it comes: blanks that run past a piece of the reading,
// an "S" at the end of one piece and its digit at the start of the next, the bad line's
// number counted through them all.
TEST_F(CliFiles, TheContentTellsItsFormatAcrossThePiecesOfTheReading) {
    const std::string lines(70000, '\n');
    std::string bad = ihex(0, 0x10, {5});
    bad.replace(bad.size() - 3, 2, "00");   // its checksum is EA
    const CliResult intel = cli({"check", "-"}, lines + ihex(0, 0, {1}) + bad);
    EXPECT_EQ(intel.code, 2);
    EXPECT_EQ(intel.err, "bprom: (standard input):70002: checksum error (Intel HEX)\n");

    const std::string s_at_the_border = std::string((1 << 16) - 2, ' ') + "\nS1060010010203E3\nS9030000FC\n";
    const CliResult motorola = cli({"check", "-"}, s_at_the_border);
    EXPECT_EQ(motorola.code, 0) << motorola.err;
    EXPECT_EQ(field(motorola.out, "format"), "Motorola S");
    EXPECT_EQ(field(motorola.out, "range"), "010-012");

    // Blank to its end: binary, every blank a byte.
    const CliResult blanks = cli({"check", "-"}, std::string(600, ' '));
    EXPECT_EQ(field(blanks.out, "format"), "binary");
    EXPECT_EQ(field(blanks.out, "words"), "512 of 512 given");
    EXPECT_NE(blanks.err.find("bprom: (standard input) is 600 bytes; the MH74S571 holds 512 words; program refuses "
                              "it without --size-ok\n"),
              std::string::npos)
        << blanks.err;
}
