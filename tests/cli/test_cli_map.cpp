// bprom map: a file's fuse map in plain characters and in colour, compared with an image, with
// the states a chip's reads will add; and the same map as an SVG picture that a real renderer
// draws in the colours of the legend.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_fuse_map.h"
#include "platform/dos/xml_stream.h"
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
