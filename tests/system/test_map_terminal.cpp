// bprom map in a real terminal: each fuse's cell coloured by its state, and the same map in
// plain characters when NO_COLOR is set or standard output is no terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class MapTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }

    // The map that shell_line draws in a fresh terminal, ending with code, and the screen it
    // left: the row of word 000, the fourth, begins with row0.
    static std::vector<std::vector<TermCell>> map_screen(const std::string& shell_line,
                                                          const std::string& row0 = "000  .......#..#...##",
                                                          int code = 0) {
        TmuxSession tmux;
        fs::copy_file(fs::path(BPROM_SOURCE_DIR) / "examples" / "ramp.hex", tmux.dir() / "ramp.hex");
        tmux.setenv("TERM", "xterm-256color");
        tmux.setenv("XDG_DATA_HOME", tmux.dir().string());
        tmux.unsetenv("NO_COLOR");
        tmux.setenv("BPROM_SPEED", "fast");
        EXPECT_TRUE(tmux.start({"sh", "-c", shell_line}, 80, 48));
        EXPECT_EQ(tmux.wait_for_exit().code, code) << tmux.dump();
        EXPECT_TRUE(tmux.wait_for_text(1, 4, row0)) << tmux.dump();
        return tmux.cells();
    }
};

const std::string MAP = std::string(BPROM_BINARY) + " map ramp.hex";

}  // namespace

TEST_F(MapTerminal, CellsAreColouredByStateOnATerminal) {
    const auto screen = map_screen(MAP);
    ASSERT_GE(screen.size(), 4u);
    // Word 1 of row 000 (0001): D3 to D1 intact, D0 blown, at columns 10 to 13.
    const auto& row = screen[3];
    for (int col : {10, 11, 12}) {
        EXPECT_EQ(row[col - 1].ch, ".");
        EXPECT_EQ(row[col - 1].bg, 4) << col;   // blue
    }
    EXPECT_EQ(row[12].ch, "#");
    EXPECT_EQ(row[12].bg, 11);   // bright yellow
    EXPECT_EQ(row[0].bg, -1);    // the address in the terminal's own colours
    EXPECT_EQ(screen[1][0].bg, -1);
}

TEST_F(MapTerminal, PlainCharactersWithNoColorOrIntoAPipe) {
    for (const std::string& line : {"NO_COLOR=1 " + MAP, MAP + " | cat"}) {
        SCOPED_TRACE(line);
        const auto screen = map_screen(line);
        int coloured = 0;
        for (const auto& row : screen)
            for (const TermCell& c : row) coloured += c.bg != -1 || c.fg != -1;
        EXPECT_EQ(coloured, 0);
    }
}

// The chip in the socket read as the environment plants it: an empty socket is a full map, every
// cell blown, and the line that names it follows the legend; the map exits 1 as read does.
TEST_F(MapTerminal, AnEmptySocketIsAFullMap) {
    const auto screen = map_screen("BPROM_SIM_CHIP=none " + std::string(BPROM_BINARY) + " map",
                                   "000  ################ ################", 1);
    ASSERT_GE(screen.size(), 40u);
    for (size_t row = 3; row < 3 + 32; ++row)
        for (int col : {5, 20, 71}) {
            EXPECT_EQ(screen[row][col].ch, "#") << row << "," << col;
            EXPECT_EQ(screen[row][col].bg, 11) << row << "," << col;   // bright yellow
        }
    std::string after;
    for (size_t row = 35; row < screen.size(); ++row)
        for (const TermCell& c : screen[row]) after += c.ch;
    EXPECT_NE(after.find("# blown: 2048"), std::string::npos) << after;
    EXPECT_NE(after.find("bprom: every word reads F"), std::string::npos) << after;
}
