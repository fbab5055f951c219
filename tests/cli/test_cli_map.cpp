// bprom map: a file's fuse map in plain characters and in colour, compared with an image, with
// the states a chip's reads will add; and the same map as an SVG picture that a real renderer
// draws in the colours of the legend.
#include <bit>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_fuse_map.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/dos/xml_stream.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "png_pixels.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

// A handler that only counts the elements: the document is well-formed when the reader ends.
struct ElementCount : XmlHandler {
    int elements = 0;
    void element_start(std::string_view, const XmlAttributes&) override { ++elements; }
    void element_end(std::string_view) override {}
    void text(std::string_view) override {}
};

std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> w(n);
    for (size_t a = 0; a < n; ++a) w[a] = static_cast<uint8_t>(a & 0x0F);
    return w;
}

}  // namespace

// The ramp: a row of 16 words is 0 to F, each word its fuses D3 to D0; the addresses go down
// the side and the legend counts each state.
TEST_F(CliTest, MapOfAFileInPlainCharacters) {
    put("ramp.bin", binary(ramp(512)));
    const CliResult r = cli({"map", "ramp.bin"});
    ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u + 1 + 32 + 2) << r.out;
    EXPECT_EQ(lines[0].rfind("MH74S571 ramp.bin: 512 x 4, 20", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "CRC-32 001C21DE, SHA-1 28b9fdbdd4cc9f6483c82e1a70e50af4e78f3cd9");
    EXPECT_EQ(lines[2], "     0   1   2   3    4   5   6   7    8   9   A   B    C   D   E   F");
    EXPECT_EQ(lines[3], "000  .......#..#...## .#...#.#.##..### #...#..##.#.#.## ##..##.####.####");
    EXPECT_EQ(lines[34], "1F0  .......#..#...## .#...#.#.##..### #...#..##.#.#.## ##..##.####.####");
    EXPECT_EQ(lines[35], "# blown: 1024");
    EXPECT_EQ(lines[36], ". intact: 1024");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

// Each fuse against an image: blown as wanted, should blow, must not be blown, differs; a
// fuse that read differently from pass to pass, or at another supply, shows that first.
TEST(FuseMap, StatesAgainstAnImageAndFromTheReads) {
    const std::vector<uint8_t> words = {0b1100, 0b1010, 0b0000};
    const std::vector<uint8_t> wanted = {0b1010, 0b1010, 0b0000};
    const std::vector<uint8_t> unstable = {0b0000, 0b0001, 0b0000};
    const std::vector<uint8_t> at_low = {0b1100, 0b1010, 0b0100};
    FuseMap map;
    map.words = words;
    EXPECT_EQ(fuse_state(map, 0, 3), FuseState::blown);
    EXPECT_EQ(fuse_state(map, 0, 1), FuseState::intact);
    map.image = wanted;
    EXPECT_EQ(fuse_state(map, 0, 3), FuseState::blown);
    EXPECT_EQ(fuse_state(map, 0, 2), FuseState::differs);
    EXPECT_EQ(fuse_state(map, 0, 1), FuseState::should_blow);
    EXPECT_EQ(fuse_state(map, 0, 0), FuseState::must_not_blow);
    map.unstable = unstable;
    map.supplies = {SupplyWords{45, at_low}};
    EXPECT_EQ(fuse_state(map, 1, 0), FuseState::unstable);
    EXPECT_EQ(fuse_state(map, 1, 1), FuseState::blown);
    EXPECT_EQ(fuse_state(map, 2, 2), FuseState::margin);
    EXPECT_EQ(fuse_state(map, 2, 1), FuseState::must_not_blow);

    // A map of 256 words has 16 rows; its legend names every state it can show.
    const std::vector<uint8_t> half = ramp(256);
    FuseMap small;
    small.words = half;
    small.image = half;
    small.image_name = "want.hex";
    const std::vector<uint8_t> none(256);
    small.unstable = none;
    small.supplies = {SupplyWords{45, half}, SupplyWords{55, half}};
    const std::vector<std::string> lines = lines_of(fuse_map_text(small, false));
    ASSERT_EQ(lines.size(), 1u + 16 + 6);
    EXPECT_EQ(lines[16], "0F0  .......#..#...## .#...#.#.##..### #...#..##.#.#.## ##..##.####.####");
    EXPECT_EQ(lines[17], "# blown, as want.hex wants: 512");
    EXPECT_EQ(lines[18], "o should blow: intact, want.hex wants it blown: 0");
    EXPECT_EQ(lines[19], ". must not be blown: intact, as want.hex wants: 512");
    EXPECT_EQ(lines[20], "X differs: blown, want.hex wants it intact: 0");
    EXPECT_EQ(lines[21], "? unstable: read differently from pass to pass: 0");
    EXPECT_EQ(lines[22], "! reads differently at 4.5 or 5.5 V: 0");
}

// With colour each cell carries its state's colours, set only where the state changes, and
// every line ends in the terminal's own colours.
TEST_F(CliTest, MapInColourOnATerminal) {
    put("ramp.bin", binary(ramp(512)));
    put("want.bin", binary(std::vector<uint8_t>(512, 0x3)));
    const std::vector<uint8_t> words = ramp(512), wanted(512, 0x3);
    FuseMap map;
    map.words = words;
    map.image = wanted;
    map.image_name = "want.bin";
    const std::vector<std::string> lines = lines_of(fuse_map_text(map, true));
    // Word 0 (0000 against 0011): two fuses to keep intact, two to blow; word 1 (0001).
    EXPECT_EQ(lines[1].rfind("000  \x1b[97;44m..\x1b[30;42moo\x1b[97;44m..\x1b[30;42mo\x1b[30;103m#", 0), 0u) << lines[1];
    for (size_t i = 1; i + 4 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(lines[i].size() - 4), "\x1b[0m") << i;
    EXPECT_EQ(lines.back(), "\x1b[97;41mX\x1b[0m differs: blown, want.bin wants it intact: 512");
}

// The picture: well-formed XML, drawn by rsvg-convert with each fuse's cell in its state's
// colour, through the program's safe writer.
TEST_F(CliTest, MapAsAnSvgPictureDrawnByARealRenderer) {
    if (run_command("command -v rsvg-convert >/dev/null").code != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    std::vector<uint8_t> words = ramp(512);
    words[0x1FF] = 0x0;
    put("ramp.bin", binary(words));
    put("want.bin", binary(ramp(512)));
    const CliResult r = cli({"map", "ramp.bin", "--against", "want.bin", "--svg", "map.svg"});
    ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
    EXPECT_NE(r.out.find("o should blow: intact, want.bin wants it blown: 4\n"), std::string::npos) << r.out;
    ElementCount count;
    XmlFailure failure;
    ASSERT_TRUE(xml_read_file((work / "map.svg").string(), count, failure)) << failure.line << ": " << failure.why;
    EXPECT_GT(count.elements, 2048);
    const std::string svg = get("map.svg");
    EXPECT_NE(svg.find("<title>MH74S571 ramp.bin: 512 x 4, 20"), std::string::npos);
    EXPECT_NE(svg.find(", CRC-32 90A33C4F, SHA-1 feb95a9438ca53e3d2378339b25a68bf768cb4d2</title>"), std::string::npos);

    ASSERT_EQ(run_command("rsvg-convert -f png -o map.png map.svg").code, 0);
    PngImage png;
    std::string why;
    ASSERT_TRUE(png_read((work / "map.png").string(), png, why)) << why;
    const auto centre = [&png](uint32_t word, unsigned bit) {
        const SvgCell c = fuse_map_svg_cell(word, bit);
        return png.colour(c.x + c.size / 2, c.y + c.size / 2);
    };
    EXPECT_EQ(centre(0x001, 0), "#ffd700");   // blown, as wanted
    EXPECT_EQ(centre(0x001, 1), "#1f3f9f");   // intact, as wanted
    EXPECT_EQ(centre(0x1FF, 3), "#30c030");   // should blow
    EXPECT_EQ(png.colour(2, 2), "#ffffff");   // the background

    // A file that cannot be written is refused before anything is drawn; - is standard output.
    const CliResult nowhere = cli({"map", "ramp.bin", "--svg", "no-folder/map.svg"});
    EXPECT_EQ(nowhere.code, CLI_USAGE);
    EXPECT_EQ(nowhere.out, "");
    EXPECT_NE(nowhere.err.find("no-folder/map.svg: cannot create a file beside it"), std::string::npos) << nowhere.err;
    const CliResult dir = cli({"map", "ramp.bin", "--svg", "."});
    EXPECT_EQ(dir.code, CLI_USAGE);
    EXPECT_NE(dir.err.find(".: is a directory"), std::string::npos) << dir.err;
    const CliResult out = cli({"map", "ramp.bin", "--svg", "-"});
    EXPECT_EQ(out.code, CLI_SUCCESS);
    EXPECT_EQ(out.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
}

// A file's name is in the picture's title as XML in UTF-8 takes it, whatever its bytes: each
// byte that is no part of valid UTF-8 (a name in Latin-1, a sequence cut short) and each
// character XML forbids (U+FFFE, U+FFFF) U+FFFD, each control character a blank; the document
// stays one that an XML reader and a renderer take.
TEST_F(CliTest, AFileNameOfAnyBytesIsPutInThePictureAsUtf8) {
    const bool renderer = run_command("command -v rsvg-convert >/dev/null").code == 0;
    const std::string FFFD = "\xEF\xBF\xBD";
    const struct {
        std::string name, in_title;
    } cases[] = {
        {"caf\xE9.bin", "caf" + FFFD + ".bin"},
        {"cut\xE2\x82.bin", "cut" + FFFD + FFFD + ".bin"},
        {"x\xEF\xBF\xBE\xEF\xBF\xBFy.bin", "x" + FFFD + FFFD + "y.bin"},
        {"a\x01\x1b\tb.bin", "a   b.bin"},
        {"\xC3\xA9t\xC3\xA9 & <co>.bin", "\xC3\xA9t\xC3\xA9 &amp; &lt;co&gt;.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in_title);
        put(c.name, binary(ramp(512)));
        const CliResult r = cli({"map", c.name, "--against", c.name, "--svg", "name.svg"});
        ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
        const std::string svg = get("name.svg");
        EXPECT_NE(svg.find("<title>MH74S571 " + c.in_title + ": 512 x 4, "), std::string::npos) << svg.substr(0, 400);
        EXPECT_NE(svg.find("blown, as " + c.in_title + " wants: "), std::string::npos);   // the legend's name
        ElementCount count;
        XmlFailure failure;
        EXPECT_TRUE(xml_read_file((work / "name.svg").string(), count, failure)) << failure.line << ": " << failure.why;
        if (renderer) {
            EXPECT_EQ(run_command("rsvg-convert -f png -o name.png name.svg").code, 0);
        }
    }
}

// ---- The chip in the socket ----------------------------------------------------------------

namespace {

const fs::path EXAMPLES = fs::path(BPROM_SOURCE_DIR) / "examples";

// The cells of a text map, word by word, each word's four characters from D3 to D0: the lines
// that begin with an address and two blanks.
std::vector<std::string> map_cells(const std::string& out) {
    std::vector<std::string> words;
    for (const std::string& line : lines_of(out)) {
        if (line.size() < 6 || !std::isxdigit(static_cast<unsigned char>(line[0])) || line.substr(3, 2) != "  ")
            continue;
        EXPECT_EQ(std::stoul(line.substr(0, 3), nullptr, 16), words.size()) << line;
        std::string cells;
        for (char c : line.substr(5))
            if (c != ' ') cells.push_back(c);
        for (size_t i = 0; i + 4 <= cells.size(); i += 4) words.push_back(cells.substr(i, 4));
    }
    return words;
}

// The character of a fuse that reads blown or not, against the image's wish where one is given.
char cell_of(bool blown, const std::vector<uint8_t>* image, uint32_t word, unsigned bit) {
    if (!image) return blown ? '#' : '.';
    const bool wanted = ((*image)[word] >> bit) & 1;
    if (blown) return wanted ? '#' : 'X';
    return wanted ? 'o' : '.';
}

// The colour the picture gives each character of the text.
std::string fill_of(char cell) {
    switch (cell) {
    case '#': return "#ffd700";
    case '.': return "#1f3f9f";
    case 'o': return "#30c030";
    case 'X': return "#d01010";
    case '?': return "#b030b0";
    case '!': return "#40e0e0";
    }
    return "none";
}

class MapChip : public CliTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        CliTest::SetUp();
        use_chip_type(name());
        // The example programmed as a user would: all of it into a chip of its size, what fits
        // into a smaller one.
        std::vector<std::string> args = {"program", "-q", "-t", name(), (EXAMPLES / "pattern.hex").string()};
        if (words() < 512) args.push_back("--clip");
        const CliResult r = cli(args);
        ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
        image = chip_words();
        ASSERT_EQ(image.size(), words());
        put("pattern.bin", binary(image));
        ports().clear();
    }
    const DeviceType& type() const { return DEVICE_TABLE[GetParam()]; }
    std::string name() const { return type().name; }
    uint32_t words() const { return static_cast<uint32_t>(type().word_count); }
    CliResult map(std::vector<std::string> args) {
        args.insert(args.begin(), {"map", "-t", name()});
        return cli(args);
    }
    std::vector<uint8_t> image;
};

}  // namespace

// What a person sees of each fault: a stuck data line a stripe down every word, a stuck address
// line bands of rows that repeat others, a flaky line '?' down its column, a weak fuse its one
// cell at the margins, an empty socket a full map, a chip of half the words its lower half.
TEST_P(MapChip, EachFaultIsThePatternItsDiagnosisNames) {
    const DeviceType* half = nullptr;
    for (const DeviceType& t : DEVICE_TABLE)
        if (2 * t.word_count == type().word_count) half = &t;
    // A fuse blown in the image, from 03A on, for the weak one.
    uint32_t weak = 0x03A;
    while (!(image[weak] & 0x4)) ++weak;
    const std::string weak_at = strprintf("weak=%03X.2@4.5", static_cast<unsigned>(weak));
    const std::string nominal = strprintf("%d.%d V", type().vcc_code / 10, type().vcc_code % 10);
    const auto as_image = [this](uint32_t a) { return image[a]; };

    enum class Socket { programmed, empty, half_chip };
    const struct {
        std::string what;
        Socket socket;
        std::string faults;
        std::vector<std::string> args;
        int code;
        std::function<uint8_t(uint32_t)> reads;   // what the chip reads at each word
        bool against = false;                     // the map compares with the image
        uint8_t flaky = 0;                        // the bits that may read '?' (one of them must)
        std::string said = "";                    // a part of standard error
        int32_t margin = -1;                      // the word whose bit 2 reads otherwise at a margin
    } cases[] = {
        {"no fault", Socket::programmed, "", {}, 0, as_image},
        {"no fault, against the image", Socket::programmed, "", {"--against", "pattern.bin", "--margins"}, 0, as_image,
         true},
        {"D3 stuck at 1: a stripe", Socket::programmed, "stuck=D3@1", {}, 0, [&](uint32_t a) { return image[a] | 0x8; },
         false, 0, "bprom: data line D3 (socket pin "},
        {"D3 stuck at 1, against the image", Socket::programmed, "stuck=D3@1", {"--against", "pattern.bin"}, 0,
         [&](uint32_t a) { return image[a] | 0x8; }, true, 0, "data line D3 (socket pin "},
        {"A6 stuck at 0: bands", Socket::programmed, "stuck=A6@0", {"--against", "pattern.bin"}, 0,
         [&](uint32_t a) { return image[a & ~0x40u]; }, true, 0,
         "the chip reads as if address line A6 (socket pin "},
        {"D2 flaky", Socket::programmed, "flaky=D2@5", {}, 1, as_image, false, 0x4, " words unstable in 2 passes"},
        {"a weak fuse at the margins", Socket::programmed, weak_at, {"--margins"}, 1, as_image, false, 0,
         strprintf("bprom: %03X: reads %X at %s, %X at 4.5 V, %X at 5.5 V\n"
                   "bprom: 1 of %u words read otherwise at 4.5 V or 5.5 V than at %s\n",
                   static_cast<unsigned>(weak), static_cast<unsigned>(image[weak]), nominal.c_str(),
                   static_cast<unsigned>(image[weak] & ~0x4), static_cast<unsigned>(image[weak]),
                   static_cast<unsigned>(words()), nominal.c_str()),
         static_cast<int32_t>(weak)},
        {"a weak fuse at 5.0 V only", Socket::programmed, weak_at, {}, 0, as_image},
        {"an empty socket: full", Socket::empty, "", {}, 1, [](uint32_t) { return uint8_t{0xF}; }, false, 0,
         "bprom: every word reads F: the socket may be empty"},
        {"an empty socket, --empty-ok", Socket::empty, "", {"--empty-ok"}, 0, [](uint32_t) { return uint8_t{0xF}; },
         false, 0, "bprom: every word reads F: the socket may be empty"},
        {"a chip of half the words", Socket::half_chip, "", {}, 0,
         [&](uint32_t a) { return a < words() / 2 ? image[a] : uint8_t{0xF}; }, false, 0,
         half ? strprintf("read F and 000-%03X hold data: a %d x 4 chip such as the %s?", words() / 2 - 1,
                          half->word_count, half->name)
              : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.socket == Socket::half_chip && !half) continue;
        use_chip_type(c.socket == Socket::half_chip ? half->name : name());
        if (c.socket == Socket::empty) use_empty_socket();
        else set_chip(c.socket == Socket::half_chip ? std::vector<uint8_t>(image.begin(), image.begin() + words() / 2) : image);
        if (!c.faults.empty()) plant(c.faults);
        const CliResult r = map(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        const std::vector<std::string> cells = map_cells(r.out);
        ASSERT_EQ(cells.size(), words()) << r.out;
        int unstable = 0;
        for (uint32_t a = 0; a < words(); ++a)
            for (unsigned k = 0; k < 4; ++k) {
                const char got = cells[a][3 - k];
                if ((c.flaky >> k) & 1) {
                    // Where the passes agree, on the right level or (rarely) both on the wrong one.
                    unstable += got == '?';
                    ASSERT_TRUE(got == '?' || got == '#' || got == '.') << got;
                    continue;
                }
                const bool margin = static_cast<int32_t>(a) == c.margin && k == 2;
                const char want = margin ? '!' : cell_of((c.reads(a) >> k) & 1, c.against ? &image : nullptr, a, k);
                ASSERT_EQ(got, want) << strprintf("%03X.%u", static_cast<unsigned>(a), k);
            }
        if (c.flaky) {
            EXPECT_GT(unstable, 0);
        }
        EXPECT_FALSE(sim().pin_switched(type().pins.supply, PIN_VCC));
        EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
    }
}

// The title names the type, the digests as tools apart from the program compute them and the
// date; the legend counts each state, at the margins too.
TEST_P(MapChip, TheTitleAndTheLegendOfTheChipRead) {
    const CliResult r = map({"--margins"});
    ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(name() + " in the socket: " + std::to_string(words()) + " x 4, 20", 0), 0u) << lines[0];
    const ToolDigests d = tool_digests(image);
    EXPECT_EQ(lines[1], "CRC-32 " + d.crc32 + ", SHA-1 " + d.sha1);
    unsigned blown = 0;
    for (uint8_t w : image) blown += static_cast<unsigned>(std::popcount(w));
    const std::vector<std::string> legend(lines.end() - 4, lines.end());
    EXPECT_EQ(legend, (std::vector<std::string>{"# blown: " + std::to_string(blown),
                                                ". intact: " + std::to_string(4 * words() - blown),
                                                "? unstable: read differently from pass to pass: 0",
                                                "! reads differently at 4.5 or 5.5 V: 0"}));
    // One pass cannot be unstable: the legend has no such state; other supplies are named.
    const CliResult one = map({"--passes=1", "--vcc-low=4.2", "--vcc-high=5.8"});
    ASSERT_EQ(one.code, CLI_SUCCESS) << one.err;
    EXPECT_EQ(one.out.find("unstable"), std::string::npos);
    EXPECT_NE(one.out.find("\n! reads differently at 4.2 or 5.8 V: 0\n"), std::string::npos) << one.out;
}

// The chip's picture: each fuse's cell drawn by rsvg-convert in the colour of its character in
// the text drawn by the same run, a weak fuse and a stuck line among them.
TEST_P(MapChip, ThePictureOfTheChipIsItsTextMapInColour) {
    if (run_command("command -v rsvg-convert >/dev/null").code != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    uint32_t weak = 0x03A;
    while (!(image[weak] & 0x4)) ++weak;
    plant(strprintf("weak=%03X.2@4.5, stuck=D0@0", static_cast<unsigned>(weak)));
    const CliResult r = map({"--margins", "--against", "pattern.bin", "--svg", "chip.svg"});
    EXPECT_EQ(r.code, CLI_MISMATCH) << r.err;
    const std::vector<std::string> cells = map_cells(r.out);
    ASSERT_EQ(cells.size(), words());
    EXPECT_EQ(cells[weak][1], '!');
    const std::string svg = get("chip.svg");
    EXPECT_NE(svg.find("<title>" + name() + " in the socket: " + std::to_string(words()) + " x 4, 20"), std::string::npos);
    ASSERT_EQ(run_command("rsvg-convert -f png -o chip.png chip.svg").code, 0);
    PngImage png;
    std::string why;
    ASSERT_TRUE(png_read((work / "chip.png").string(), png, why)) << why;
    std::set<char> seen;
    for (uint32_t a = 0; a < words(); ++a)
        for (unsigned k = 0; k < 4; ++k) {
            const SvgCell c = fuse_map_svg_cell(a, k);
            const char cell = cells[a][3 - k];
            seen.insert(cell);
            ASSERT_EQ(png.colour(c.x + c.size / 2, c.y + c.size / 2), fill_of(cell)) << a << "." << k;
        }
    // D0 stuck at 0: the fuses the image wants blown there should blow.
    EXPECT_EQ(seen, (std::set<char>{'#', '.', 'o', '!'}));
}

// The run ends as read's does: no card, the card stopped by a signal, standard output closed
// before the card is touched; a picture is written only of a chip read whole, and a stop leaves
// no temporary of it behind.
TEST_P(MapChip, ARunThatEndsEarlyDrawsNoMap) {
    const CliResult gone = map({"--io-base=2F0", "--svg", "chip.svg"});
    EXPECT_EQ(gone.code, CLI_HARDWARE);
    EXPECT_EQ(gone.err, "bprom: no programmer card answers at I/O base 2F0\n");
    EXPECT_EQ(gone.out, "");

    RaiseAt trigger(SIGINT, 40, false);
    port_log_attach(&trigger);
    const CliResult stopped = map({"--svg", "chip.svg"});
    port_log_detach(&trigger);
    signals_reset();
    EXPECT_EQ(stopped.code, 128 + SIGINT);
    EXPECT_EQ(stopped.err, "bprom: read stopped by SIGINT at word 027 in pass 1 of 2; the socket is powered down\n");
    EXPECT_EQ(stopped.out, "");
    expect_socket_down();
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().extension(), ".bin") << "left behind: " << e.path();

    out_closed = true;
    ports().clear();
    const CliResult closed = map({});
    out_closed = false;
    EXPECT_EQ(closed.code, CLI_USAGE);
    EXPECT_EQ(closed.err, "bprom: (standard output) is closed: no map was drawn\n");
    EXPECT_EQ(ports().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryType, MapChip, ::testing::Range(size_t{0}, DEVICE_TABLE.size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(DEVICE_TABLE[i.param].name); });
