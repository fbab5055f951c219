// The operator's screens in a real terminal: the hex editor's keys as a terminal sends them,
// and a whole device run on the simulated chip.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/tmux_session.h"

namespace {

class TerminalScreens : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        tmux.setenv("COMSPEC", "/bin/true");
        ASSERT_TRUE(tmux.start_bprom("xterm-256color"));
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    }

    // Key 4, then the monitor's E: the editor with its key line.
    void open_hex_editor() {
        tmux.type("4");
        ASSERT_TRUE(tmux.wait_for_text_anywhere("EDITING COMMAND SUMMARY")) << tmux.dump();
        tmux.type("E");
        tmux.key("Enter");
        ASSERT_TRUE(tmux.wait_for_text(1, 25, " [ESC]: Back to command prompt")) << tmux.dump();
    }

    // From the monitor's prompt: Q to the menu, q to end the program.
    void leave_monitor_and_quit() {
        tmux.type("Q");
        tmux.key("Enter");
        ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
        tmux.type("q");
        EXPECT_EQ(tmux.wait_for_exit().code, 0);
    }

    bool row_starts_with(const std::string& prefix) {
        for (const auto& row : tmux.rows())
            if (row.rfind(prefix, 0) == 0) return true;
        return false;
    }

    TmuxSession tmux;
};

// A lone Esc leaves the editor (not taken as the start of a sequence), and Alt-G, which a
// terminal sends as ESC g, opens the goto line.
TEST_F(TerminalScreens, HexEditorTakesLoneEscAndAltG) {
    open_hex_editor();
    if (HasFatalFailure()) return;
    tmux.type("41");
    ASSERT_TRUE(tmux.wait_for_text(1, 1, "00000  41 00")) << tmux.dump();
    EXPECT_EQ(tmux.text(58, 1, 1), "A");

    tmux.key("M-g");
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Enter Address:")) << tmux.dump();
    tmux.type("150");
    tmux.key("Enter");
    // Goto 150: the screen starts at 00080 and the key line is back.
    ASSERT_TRUE(tmux.wait_for_text(1, 1, "00080  ")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(1, 25, " [ESC]: Back")) << tmux.dump();

    // Esc: the key line goes, the dump lines stay, and the monitor's prompt comes back on
    // the bottom row.
    tmux.key("Escape");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text(1, 25, 3) == "== "; })) << tmux.dump();
    EXPECT_TRUE(row_starts_with("001F0  00"));
    tmux.type("C 0,0");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return row_starts_with("0041"); })) << tmux.dump();
    leave_monitor_and_quit();
}

// A goto the editor ignores keeps its entry on the bottom row, and the terminal's cursor goes
// back to the byte that the next digit changes.
TEST_F(TerminalScreens, HexEditorCursorReturnsToTheByteAfterAnIgnoredGoto) {
    open_hex_editor();
    if (HasFatalFailure()) return;
    tmux.key("Right");
    tmux.key("Right");   // the high digit of offset 1: column 11
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.format("#{cursor_x},#{cursor_y}") == "10,0"; })) << tmux.dump();
    tmux.key("M-g");
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Enter Address:")) << tmux.dump();
    tmux.type("200");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.format("#{cursor_x},#{cursor_y}") == "10,0"; }))
        << tmux.format("#{cursor_x},#{cursor_y}") << "\n" << tmux.dump();
    EXPECT_EQ(tmux.text(1, 25, 18), "Enter Address:200 ");
    tmux.type("5");
    ASSERT_TRUE(tmux.wait_for_text(1, 1, "00000  00 50 00")) << tmux.dump();
    tmux.key("Escape");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text(1, 25, 3) == "== "; })) << tmux.dump();
    leave_monitor_and_quit();
}

// R Y on the simulated chip in virtual time: the run ends with " OK !" and the checksum of
// the chip's words in the target zone.
TEST_F(TerminalScreens, FullReadOfTheSimulatedChip) {
    tmux.type("R");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to start (Y/Even/Odd/<CR>)? ")) << tmux.dump();
    tmux.type("Y");
    ASSERT_TRUE(tmux.wait_for_text(42, 15, " OK !")) << tmux.dump();
    // A fresh chip file is blank: every word reads 0.
    EXPECT_EQ(tmux.text(42, 8, 25), "       Check Sum  :  0000");
    EXPECT_EQ(tmux.text(72, 9, 7), " 001FF ");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("q");
    EXPECT_EQ(tmux.wait_for_exit().code, 0);
}

}  // namespace
