/*
 * Renders a FuseMap as terminal text or as an SVG picture, each built up in one string and
 * returned. Both drawings take the same path: fuse_state settles the state of one fuse, LOOKS
 * turns that state into a character, escape or fill, and legend and counts explain and total the
 * states below the grid. Nothing is kept between calls and the map is only read. Its words, image
 * and other reads are spans, so the memory behind them has to outlive the call.
 */
#include "cli/cli_fuse_map.h"

#include <algorithm>
#include <array>

#include "cli/cli_margins.h"
#include "cli/cli_text.h"

namespace {

// Column headings are a single hexadecimal digit and the words are grouped by four, both of which
// rest on 16 words a row.
constexpr uint32_t ROW_WORDS = 16;
constexpr unsigned WORD_BITS = 4;

struct StateLook {
    char ch;             // the cell's character, which tells the state without colour too
    const char* sgr;     // its ANSI colours
    const char* fill;    // its colour in the picture
};

// Indexed by the numeric value of FuseState, so the entries must stay in the order of the enum.
// The array's size also sizes the tallies in counts: a new state needs an entry here and a larger
// size, or look and counts would index past the end.
constexpr std::array<StateLook, 7> LOOKS = {{
    {'.', "97;44", "#1f3f9f"},    // intact
    {'#', "30;103", "#ffd700"},   // blown
    {'o', "30;42", "#30c030"},    // should_blow
    {'.', "97;44", "#1f3f9f"},    // must_not_blow: intact, as wanted
    {'X', "97;41", "#d01010"},    // differs
    {'?', "97;45", "#b030b0"},    // unstable
    {'!', "30;106", "#40e0e0"},   // margin
}};

const StateLook& look(FuseState s) { return LOOKS[static_cast<size_t>(s)]; }

// "4.5 or 5.5 V": the levels the map's other reads were made at.
std::string other_levels_text(const FuseMap& map) {
    std::vector<int16_t> codes;
    for (const SupplyWords& s : map.supplies) codes.push_back(s.vcc_code);
    return volts_text(codes, " or ");
}

// The states this map can show, in the legend's order, with what each means.
struct LegendEntry {
    FuseState state;
    std::string meaning;
};

std::vector<LegendEntry> legend(const FuseMap& map) {
    std::vector<LegendEntry> entries;
    // Without an image fuse_state gives no wanted or unwanted states, so two entries cover
    // everything but unstable and margin.
    if (map.image.empty()) {
        entries = {{FuseState::blown, "blown"}, {FuseState::intact, "intact"}};
    } else {
        const std::string& n = map.image_name;
        entries = {{FuseState::blown, "blown, as " + n + " wants"},
                   {FuseState::should_blow, "should blow: intact, " + n + " wants it blown"},
                   {FuseState::must_not_blow, "must not be blown: intact, as " + n + " wants"},
                   {FuseState::differs, "differs: blown, " + n + " wants it intact"}};
    }
    // Listed as soon as the map carries this data, even if the count turns out to be 0: the reader
    // then sees that it was checked.
    if (!map.unstable.empty()) entries.push_back({FuseState::unstable, "unstable: read differently from pass to pass"});
    if (!map.supplies.empty()) entries.push_back({FuseState::margin, "reads differently at " + other_levels_text(map)});
    return entries;
}

// Each fuse falls into exactly one state, so the totals add up to four times the word count: 512
// words give 2048.
std::array<unsigned, LOOKS.size()> counts(const FuseMap& map) {
    std::array<unsigned, LOOKS.size()> n{};
    for (uint32_t a = 0; a < map.words.size(); ++a)
        for (unsigned k = 0; k < WORD_BITS; ++k) ++n[static_cast<size_t>(fuse_state(map, a, k))];
    return n;
}

// The address digits a map of this many words needs: 3 for up to 4096 words.
int address_digits(size_t words) {
    // Adds a digit while the highest address does not fit: 4096 words end at FFF and keep 3
    // digits, 4097 need 4. The cap of 8 digits is all a 32-bit address can use.
    int digits = 3;
    while (digits < 8 && (uint64_t{1} << (4 * digits)) < words) ++digits;
    return digits;
}

// The cell of bit k of a word is column 3 - k within it: D3 first, as the word's digit reads.
unsigned bit_of_cell(unsigned cell) { return WORD_BITS - 1 - cell; }

// ---- Text ---------------------------------------------------------------------------------

struct Painter {
    bool colour;
    std::string out;
    // The escape in force, null when the terminal is at its default. It is compared by pointer, so
    // two states with equal text may at worst repeat an escape; the colour shown is still right.
    const char* current = nullptr;
    // Writes an escape only where the colour changes, so a run of blown cells carries one escape,
    // not one for each cell.
    void cell(FuseState s) {
        const StateLook& l = look(s);
        if (colour && current != l.sgr) {
            out += std::string("\x1b[") + l.sgr + "m";
            current = l.sgr;
        }
        out.push_back(l.ch);
    }
    // Resets the colour before ordinary text, so that gaps, addresses and line ends do not take on
    // the background of the cell before them. Output has to end with a call to this, or the
    // terminal stays coloured.
    void plain(const std::string& text) {
        if (colour && current) {
            out += "\x1b[0m";
            current = nullptr;
        }
        out += text;
    }
};

// ---- SVG ----------------------------------------------------------------------------------

constexpr int CELL = 10, PITCH = 11, WORD_GAP = 4, GROUP_GAP = 6;
constexpr int LEFT = 60, TITLE_LINE = 16, HEADER_HEIGHT = 22, MARGIN = 10;
constexpr size_t TITLE_LINES = 2;   // the room above the grid: more lines are in the <title> alone
// The grid starts at 2 * 16 + 22 = 54 however many title lines there are, so a cell's place does
// not depend on the title.
constexpr int GRID_TOP = static_cast<int>(TITLE_LINES) * TITLE_LINE + HEADER_HEIGHT;
// 4 * 11 + 4 = 48 units a word, which makes a row 16 * 48 + 3 * 6 = 786 wide with its three group
// gaps.
constexpr int WORD_WIDTH = WORD_BITS * PITCH + WORD_GAP;
constexpr int ROW_WIDTH = ROW_WORDS * WORD_WIDTH + 3 * GROUP_GAP;

// Column 5 lies after one group gap: 60 + 5 * 48 + 6 = 306.
int column_x(uint32_t column) { return LEFT + static_cast<int>(column) * WORD_WIDTH + static_cast<int>(column / 4) * GROUP_GAP; }

// Text as XML 1.0 in UTF-8 takes it: the markup characters escaped, the control characters it
// forbids a blank, and each byte that is no part of valid UTF-8 (a file name in another
// encoding), like the two characters XML forbids (U+FFFE, U+FFFF), U+FFFD.
std::string xml_escaped(const std::string& text) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(text, i);
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF; setting the lowest bit lets one
            // comparison catch both. The length test comes first, so the third byte is known to
            // exist.
            const bool nonchar = n == 3 && text.compare(i, 2, "\xEF\xBF") == 0 && (static_cast<unsigned char>(text[i + 2]) | 1) == 0xBF;
            if (n == 0 || nonchar) out += REPLACEMENT;
            else out.append(text, i, n);
            // A bad byte is stepped over alone, so the loop moves on and a valid character right
            // after it is kept.
            i += n ? n : 1;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Tabs and line breaks become blanks as well, which keeps a title or name on one line.
        default: out.push_back(c < 0x20 ? ' ' : static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

}  // namespace

FuseState fuse_state(const FuseMap& map, uint32_t word, unsigned bit) {
    const unsigned mask = 1u << bit;
    // A span shorter than the map means "not known" for the words beyond it. Only map.words is
    // indexed unchecked: word must be below its size.
    if (word < map.unstable.size() && (map.unstable[word] & mask)) return FuseState::unstable;
    const bool blown = (map.words[word] & mask) != 0;
    // One deviating level is enough. This is tested before the image, so a margin fuse does not
    // show whether its nominal value is the wanted one.
    for (const SupplyWords& s : map.supplies)
        if (word < s.words.size() && ((s.words[word] & mask) != 0) != blown) return FuseState::margin;
    if (map.image.empty() || word >= map.image.size()) return blown ? FuseState::blown : FuseState::intact;
    // With a word of 5 and an image of 6, bit 0 differs, bit 1 should blow, bit 2 is blown as
    // wanted and bit 3 must not blow.
    const bool wanted = (map.image[word] & mask) != 0;
    if (blown) return wanted ? FuseState::blown : FuseState::differs;
    return wanted ? FuseState::should_blow : FuseState::must_not_blow;
}

std::string fuse_map_text(const FuseMap& map, bool colour) {
    Painter p{colour, {}};
    const int digits = address_digits(map.words.size());
    // As wide as the address and the two blanks that start each row, so the headings stand above
    // their words.
    const std::string side(static_cast<size_t>(digits) + 2, ' ');
    for (const std::string& line : map.title) p.plain(line + "\n");
    std::string header = side;
    for (uint32_t c = 0; c < ROW_WORDS; ++c) {
        if (c > 0 && c % 4 == 0) header += ' ';
        // A digit and three blanks fill the four cells of a word, with the digit above D3.
        header += strprintf("%X   ", static_cast<unsigned>(c));
    }
    p.plain(header.substr(0, header.find_last_not_of(' ') + 1) + "\n");
    for (uint32_t row = 0; row < map.words.size(); row += ROW_WORDS) {
        p.plain(strprintf("%0*X  ", digits, static_cast<unsigned>(row)));
        // The second test ends a last row that is not full.
        for (uint32_t c = 0; c < ROW_WORDS && row + c < map.words.size(); ++c) {
            if (c > 0 && c % 4 == 0) p.plain(" ");
            for (unsigned cell = 0; cell < WORD_BITS; ++cell) p.cell(fuse_state(map, row + c, bit_of_cell(cell)));
        }
        p.plain("\n");
    }
    const auto n = counts(map);
    for (const LegendEntry& e : legend(map)) {
        p.cell(e.state);
        p.plain(strprintf(" %s: %u\n", e.meaning.c_str(), n[static_cast<size_t>(e.state)]));
    }
    return p.out;
}

// Word 17, bit 0 is in row 1, column 1, at its rightmost cell: x = 60 + 48 + 33 = 141, y = 54 + 11
// = 65. fuse_map_svg draws with this function too, so the two cannot disagree.
SvgCell fuse_map_svg_cell(uint32_t word, unsigned bit) {
    const uint32_t row = word / ROW_WORDS, column = word % ROW_WORDS;
    const int x = column_x(column) + static_cast<int>(WORD_BITS - 1 - bit) * PITCH;
    const int y = GRID_TOP + static_cast<int>(row) * PITCH;
    return SvgCell{x, y, CELL};
}

std::string fuse_map_svg(const FuseMap& map) {
    // Rounded up, so 17 words take 2 rows.
    const auto rows = static_cast<int>((map.words.size() + ROW_WORDS - 1) / ROW_WORDS);
    const std::vector<LegendEntry> entries = legend(map);
    const int grid_bottom = GRID_TOP + rows * PITCH;
    // Wide enough for the title too, at about 7 units a character of the monospace font.
    size_t title_chars = 0;
    for (const std::string& line : map.title) title_chars = std::max(title_chars, line.size());
    // The grid needs 60 + 786 + 10 = 856 units; a title line takes over from 120 characters on (20
    // + 840 = 860). Lengths are in bytes, so multibyte characters only make the picture wider.
    const int width = std::max(LEFT + ROW_WIDTH + MARGIN, 2 * MARGIN + static_cast<int>(title_chars) * 7);
    // The 18 units for each legend entry must match the step of y in the legend loop below, or
    // entries are cut off.
    const int height = grid_bottom + MARGIN + static_cast<int>(entries.size()) * 18 + MARGIN;
    const int digits = address_digits(map.words.size());
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += strprintf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", width,
                   height, width, height);
    std::string joined;
    for (const std::string& line : map.title) joined += (joined.empty() ? "" : ", ") + line;
    s += "<title>" + xml_escaped(joined) + "</title>\n";
    s += strprintf("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
    s += "<g font-family=\"monospace\" font-size=\"11\" fill=\"#000000\">\n";
    for (size_t i = 0; i < map.title.size() && i < TITLE_LINES; ++i)
        s += strprintf("<text x=\"%d\" y=\"%d\">%s</text>\n", MARGIN, static_cast<int>(i + 1) * TITLE_LINE,
                       xml_escaped(map.title[i]).c_str());
    for (uint32_t c = 0; c < ROW_WORDS; ++c)
        s += strprintf("<text x=\"%d\" y=\"%d\">%X</text>\n", column_x(c), GRID_TOP - 5,
                       static_cast<unsigned>(c));
    // SVG places text by its baseline, hence the offset that sets the address near the foot of its
    // row of cells.
    for (int row = 0; row < rows; ++row)
        s += strprintf("<text x=\"%d\" y=\"%d\">%0*X</text>\n", MARGIN, GRID_TOP + row * PITCH + CELL - 1,
                       digits, static_cast<unsigned>(row) * ROW_WORDS);
    s += "</g>\n<g>\n";
    for (uint32_t a = 0; a < map.words.size(); ++a)
        for (unsigned k = 0; k < WORD_BITS; ++k) {
            const SvgCell c = fuse_map_svg_cell(a, k);
            s += strprintf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", c.x, c.y, c.size, c.size,
                           look(fuse_state(map, a, k)).fill);
        }
    s += "</g>\n<g font-family=\"monospace\" font-size=\"11\" fill=\"#000000\">\n";
    const auto n = counts(map);
    int y = grid_bottom + MARGIN;
    for (const LegendEntry& e : entries) {
        s += strprintf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", MARGIN, y, CELL, CELL,
                       look(e.state).fill);
        s += strprintf("<text x=\"%d\" y=\"%d\">%s: %u</text>\n", MARGIN + CELL + 6, y + CELL - 1,
                       xml_escaped(e.meaning).c_str(), n[static_cast<size_t>(e.state)]);
        y += 18;
    }
    s += "</g>\n</svg>\n";
    return s;
}
