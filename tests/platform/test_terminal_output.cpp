// What the terminal backend writes, read back from a pipe: glyphs, colours, blink, and only
// the cells that changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_terminal.h"
#include "support/tmux_session.h"

namespace {

class TerminalOutput : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LINES", "25", 1);   // a pipe has no window size
        setenv("COLUMNS", "80", 1);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        read_fd = fds[0];
        fcntl(read_fd, F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        out = fdopen(fds[1], "w");
        in = std::fopen("/dev/null", "r");
        console_reset();
        terminal = make_terminal_console_on(out, in, "xterm-256color");
        ASSERT_NE(terminal, nullptr);
        console_install(terminal);
        terminal->present();
        sent();
    }
    void TearDown() override {
        console_install(nullptr);
        delete terminal;
        if (out) std::fclose(out);
        if (in) std::fclose(in);
        if (read_fd >= 0) close(read_fd);
        console_reset();
    }
    // What the backend sent since the last call. The terminal's attributes are followed
    // through it, as the terminal keeps them from one write to the next.
    std::string sent() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(read_fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        sgr_before = sgr;
        parse_capture(s, 0, &sgr);
        return s;
    }
    // The cells the bytes last sent print, in order, with the attributes they are printed in.
    std::vector<TermCell> printed(const std::string& bytes) {
        std::vector<TermCell> cells;
        TermCell from = sgr_before;
        for (const auto& row : parse_capture(bytes, 0, &from))
            for (const auto& c : row) cells.push_back(c);
        return cells;
    }
    void put(int col, int row, int ch, uint8_t attr) {
        con_textattr(attr);
        con_put_cell(col, row, ch);
    }

    TermCell sgr;          // the terminal's attributes after what it was sent so far
    TermCell sgr_before;   // and before the last bytes sent
    int read_fd = -1;
    FILE* out = nullptr;
    FILE* in = nullptr;
    ConsoleBackend* terminal = nullptr;
};

TEST_F(TerminalOutput, ColoursBlinkAndBoldAsTheTerminalGetsThem) {
    struct Case {
        uint8_t attr;
        int fg, bg;
        bool blink;
    };
    const Case cases[] = {
        {0xAF, 15, 2, true},    // blinking bright white on green: bit 7 blinks, no bright background
        {0x1F, 15, 4, false},   // bright white on blue
        {0x4F, 15, 1, false},   // bright white on red
        {0x7E, 11, 7, false},   // yellow on light grey
        {0x3F, 15, 6, false},   // bright white on cyan
        {0x0C, 9, 0, false},    // light red on black
        {0x07, 7, 0, false},    // light grey on black
        {0x65, 5, 3, false},    // magenta on brown
        {0xF9, 12, 7, true},    // light blue on light grey, blinking
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attr));
        put(10, 5, 'X', c.attr);
        terminal->present();
        auto cells = printed(sent());
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].ch, "X");
        EXPECT_EQ(cells[0].fg, c.fg);
        EXPECT_EQ(cells[0].bg, c.bg);
        EXPECT_EQ(cells[0].blink, c.blink);
        EXPECT_FALSE(cells[0].bold) << "sixteen colours: brightness is in the colour";
        put(10, 5, ' ', 0x07);
        terminal->present();
        sent();
    }
}

TEST_F(TerminalOutput, GlyphsGoOutAsUtf8) {
    const int codes[] = {0x00, 0x01, 0x0D, 0x1B, 0x7F, 0xDA, 0xC4, 0xBF, 0xB3, 0xC9, 0xCD, 0xE1, 0xFF};
    const char* glyphs[] = {" ", "☺", "♪", "←", "⌂", "┌", "─", "┐", "│", "╔", "═", "ß", "\u00A0"};
    for (size_t i = 0; i < std::size(codes); ++i) put(2 + static_cast<int>(i), 3, codes[i], 0x1F);
    terminal->present();
    std::string line;
    for (const auto& c : printed(sent())) line += c.ch;
    std::string expected;
    for (const char* g : glyphs) expected += g;
    EXPECT_EQ(line, expected);
}

TEST_F(TerminalOutput, OnlyChangedCellsAreSent) {
    con_textattr(0x1F);
    con_write_at(1, 1, "Select function ? ");
    terminal->present();
    EXPECT_FALSE(sent().empty());
    terminal->present();
    EXPECT_EQ(sent(), "") << "nothing changed";

    con_write_at(8, 1, "f");   // the same letter again: no change on screen
    terminal->present();
    auto cells = printed(sent());
    EXPECT_TRUE(cells.empty());

    con_write_at(8, 1, "X");
    terminal->present();
    cells = printed(sent());
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].ch, "X");
}

// A second shutdown, and a present or bell after it, write nothing.
TEST_F(TerminalOutput, ShutdownIsFinal) {
    terminal->shutdown();
    sent();
    terminal->shutdown();
    put(1, 1, 'Z', 0x1F);
    terminal->present();
    terminal->bell();
    EXPECT_EQ(sent(), "");
}

}  // namespace
