// The fuse map: a chip's words as its fuses, one row of 16 words a line, each word its four
// fuses (D3 to D0) as cells coloured by state, the addresses down the side and a legend; as
// text for a terminal (ANSI colours, or plain characters) and as an SVG picture. It draws what
// it is given and reads nothing itself: the words of a file or of a chip read, and where they
// are known the image they should be, the bits that read differently from pass to pass and the
// words read at other supply levels.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class FuseState {
    intact,          // reads 0
    blown,           // reads 1 (with an image: blown, as the image wants)
    should_blow,     // intact, the image wants it blown
    must_not_blow,   // intact, as the image wants
    differs,         // blown, the image wants it intact: it cannot be undone
    unstable,        // read differently from pass to pass
    margin,          // reads differently at another supply level
};

// The words read at one supply level other than the nominal one.
struct SupplyWords {
    int16_t vcc_code = 0;   // tenths of a volt
    std::span<const uint8_t> words;
};

struct FuseMap {
    std::span<const uint8_t> words;      // bits 0-3 each; the map has as many words
    std::span<const uint8_t> image;      // empty: no comparison; else what each word should be
    std::string image_name;              // the image's, for the legend
    std::span<const uint8_t> unstable;   // empty: not known; else each word's bits that read differently
    std::vector<SupplyWords> supplies;   // words read at other supply levels
    std::vector<std::string> title;      // the first lines: type, name, date; CRC-32, SHA-1
};

// A fuse's state: unstable first, then differing at a supply, then as the image (or the word)
// has it.
FuseState fuse_state(const FuseMap& map, uint32_t word, unsigned bit);

// The map as lines of text: the title, a header of the word columns, a line of 16 words for
// each row (its address, then the words in groups of four), the legend with the count of each
// state. With colour, each cell is also coloured by ANSI escapes; without, the characters
// alone tell the states apart.
std::string fuse_map_text(const FuseMap& map, bool colour);

// The same map as an SVG document, drawn in squares of one colour a state.
std::string fuse_map_svg(const FuseMap& map);

// Where the SVG draws the cell of a fuse, in its own units (pixels at the natural size).
struct SvgCell {
    int x = 0, y = 0, size = 0;
};
SvgCell fuse_map_svg_cell(uint32_t word, unsigned bit);
