// The terminal backend drawing into a real terminal (a tmux pane that shows what it is sent):
// after every present the pane shows exactly the console's cells, colours and cursor,
// whichever way the present went out (a few cells written straight, or a curses update) and
// in whatever order the two follow each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_terminal.h"
#include "platform/console/cp437.h"
#include "support/tmux_session.h"

namespace {

constexpr int ANSI_OF_DOS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class TerminalRendering : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        setenv("LINES", "25", 1);   // the backend writes to a pipe, which has no window size
        setenv("COLUMNS", "80", 1);
        const std::string fifo = (tmux.dir() / "screen").string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_TRUE(tmux.start({"/bin/sh", "-c", "stty raw -echo && exec cat \"$0\"", fifo}));
        out = std::fopen(fifo.c_str(), "w");   // waits for cat
        ASSERT_NE(out, nullptr);
        in = std::fopen("/dev/null", "r");
        console_reset();
        terminal = make_terminal_console_on(out, in, "tmux-256color");
        ASSERT_NE(terminal, nullptr);
        console_install(terminal);
    }
    void TearDown() override {
        console_install(nullptr);
        delete terminal;
        if (out) std::fclose(out);
        if (in) std::fclose(in);
        console_reset();
    }

    // The first cell where the pane differs from the console, or "" when it shows it all.
    std::string difference() {
        const auto pane = tmux.cells();
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLS; ++c) {
                const Cell& want = con_cell(c, r);
                std::string ch;
                append_utf8(ch, cp437_to_unicode(want.ch));
                const int fg = ANSI_OF_DOS[want.attr & 7] + (want.attr & 8);
                const int bg = ANSI_OF_DOS[(want.attr >> 4) & 7];
                const bool blink = want.attr & 0x80;
                const TermCell got = r < static_cast<int>(pane.size()) && c < static_cast<int>(pane[r].size())
                                         ? pane[r][c]
                                         : TermCell{};
                if (got.ch != ch || got.bg != bg || got.blink != blink || (ch != " " && got.fg != fg)) {
                    std::ostringstream o;
                    o << "cell (" << c + 1 << "," << r + 1 << ") shows '" << got.ch << "' " << got.fg << "/" << got.bg
                      << (got.blink ? " blink" : "") << ", wanted '" << ch << "' " << fg << "/" << bg
                      << (blink ? " blink" : "");
                    return o.str();
                }
            }
        const std::string cursor = tmux.format("#{cursor_x} #{cursor_y}");
        const std::string want = std::to_string(g_console.cur_x) + " " + std::to_string(g_console.cur_y);
        if (cursor != want) return "cursor at " + cursor + ", wanted " + want;
        return "";
    }
    // Presents, then waits until the pane has taken in what was sent.
    void present_and_compare(const std::string& what) {
        terminal->present();
        std::string diff;
        const bool same = tmux.wait_until([&] { return (diff = difference()).empty(); }, 5000);
        EXPECT_TRUE(same) << what << ": " << diff;
    }
    void put(int col, int row, int ch, uint8_t attr) {
        con_textattr(attr);
        con_put_cell(col, row, ch);
    }
    void counter(const char* digits) {
        con_textattr(0x1F);
        for (int i = 0; digits[i]; ++i) con_put_cell(73 + i, 9, digits[i]);
    }
    void main_screen_like() {
        con_textattr(0x7E);
        con_clrscr();
        con_textattr(0x3F);
        for (int r = 12; r <= 24; ++r)
            for (int c = 41; c <= 80; ++c) con_put_cell(c, r, ' ');
        con_textattr(0x1F);
        con_write_at(1, 25, "Select function ? ");
        counter(" 00000 ");
    }

    TmuxSession tmux;
    FILE* out = nullptr;
    FILE* in = nullptr;
    ConsoleBackend* terminal = nullptr;
};

// A digit written straight, then set back by a big update through curses: the pane must
// show the digit set back (curses must know what the terminal shows after a direct write).
TEST_F(TerminalRendering, StraightWritesAndCursesUpdatesAgree) {
    main_screen_like();
    present_and_compare("full draw");
    counter(" 00010 ");
    present_and_compare("counter 10");
    counter(" 00020 ");
    present_and_compare("counter 20");
    main_screen_like();   // the counter back to 00000, among many changes
    con_textattr(0x4F);
    con_write_at(42, 14, "File open error !");
    present_and_compare("redraw with the counter at 0");
    put(10, 5, 'X', 0xAF);
    present_and_compare("blinking cell");
    put(10, 5, 'X', 0x2F);
    present_and_compare("the same cell steady");
    put(80, 25, 'Z', 0x1F);
    present_and_compare("the last cell");
}

// Random changes of every kind, from a fixed seed.
TEST_F(TerminalRendering, RandomChangesShowExactly) {
    std::mt19937 rng(15);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const uint8_t attrs[] = {0x7E, 0x3F, 0x1F, 0x4F, 0xAF, 0x0C, 0x07, 0x65, 0xF9, 0x70};
    const uint8_t glyphs[] = {'0', '1', '7', 'A', 'z', ' ', '.', ':', 0xC4, 0xB3, 0xDA, 0x01, 0xE1};
    main_screen_like();
    present_and_compare("full draw");
    for (int round = 0; round < 60; ++round) {
        const int kind = pick(10);
        std::string what;
        if (kind < 5) {   // the counter, the cursor standing still
            char digits[8];
            std::snprintf(digits, sizeof digits, " %05X ", static_cast<unsigned>(pick(0x200)));
            counter(digits);
            what = "counter";
        } else if (kind < 7) {   // cells anywhere, sometimes the cursor moves
            const int n = 1 + pick(30);
            for (int i = 0; i < n; ++i)
                put(1 + pick(SCREEN_COLS), 1 + pick(SCREEN_ROWS), glyphs[pick(sizeof glyphs)], attrs[pick(sizeof attrs)]);
            if (pick(2)) con_gotoxy(1 + pick(SCREEN_COLS), 1 + pick(SCREEN_ROWS));
            what = "scattered cells";
        } else if (kind < 9) {   // the screen scrolls up, as the monitor's output does
            con_textattr(attrs[pick(sizeof attrs)]);
            con_gotoxy(1, SCREEN_ROWS);
            con_putch('\n');
            for (int c = 1; c <= 20; ++c) con_putch(glyphs[pick(sizeof glyphs)]);
            what = "scroll";
        } else {
            main_screen_like();
            what = "redraw";
        }
        present_and_compare("round " + std::to_string(round) + " " + what);
        if (HasFailure()) break;
    }
}

}  // namespace
