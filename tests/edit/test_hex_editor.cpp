// The full-screen editor through key scripts, checked against the screen and the buffer.
#include "edit/hex_editor.h"

#include "edit/monitor.h"
#include "edit_fixture.h"
#include "platform/console/console.h"

namespace {
const std::string KEY_LINE = " [ESC]: Back to command prompt, [TAB]: Toggle entry mode, [ALT-G] Goto address";

// Screen column of byte c of a line: its hex digit (low or high), or its character.
int hex_col(int c, bool low = false) { return (c < 8 ? 8 : 10) + 3 * c + (low ? 1 : 0); }
int char_col(int c) { return 58 + c; }

std::string offset_at(int row) { return screen_text(1, row, 5); }
}  // namespace

class HexEditorTest : public EditBackingTest {
protected:
    void open_buffer(const std::vector<uint8_t>& bytes) {
        make_buffer(backing, bytes);
        if (backing == Backing::file && !buffer_open(BufferAccess::random)) ADD_FAILURE() << "backing file";
    }
    // Runs the editor; each step checks the screen and pushes the next keys.
    int run_editor(uint32_t base) {
        return run_until_script_ends([base] { hex_editor(base); });
    }
    void expect_cursor(int col, int row) {
        EXPECT_EQ(cursor_col(), col);
        EXPECT_EQ(cursor_row(), row);
    }
    void goto_address(const std::string& text) {
        console.keys({key::EXTENDED, key::ALT_G});
        console.text(text + "\r");
    }
};

TEST_P(HexEditorTest, EntryScreen) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.then([&] {
        for (int r = 1; r <= 24; ++r) {
            char want[8];
            std::snprintf(want, sizeof want, "%05X", (r - 1) * 16);
            EXPECT_EQ(offset_at(r), want);
            EXPECT_EQ(screen_attr(1, r), 0x3F);
        }
        EXPECT_EQ(screen_text(1, 25, 80), KEY_LINE + "  ");
        EXPECT_EQ(screen_attr(1, 25), 0x1F);
        EXPECT_EQ(screen_attr(80, 25), 0x1F);
        expect_cursor(8, 1);
    });
    EXPECT_EQ(run_editor(0), -1);
}

TEST_P(HexEditorTest, HexAndAsciiEntryWriteThroughAndRedrawTheLine) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.keys({'4'});
    console.then([&] {
        EXPECT_EQ(screen_text(8, 1, 2), "40");
        EXPECT_EQ(buffer_now()[0], 0x40);
        expect_cursor(9, 1);
        console.keys({'1'});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(8, 1, 2), "41");
        EXPECT_EQ(screen_text(58, 1, 1), "A");
        EXPECT_EQ(buffer_now()[0], 0x41);
        expect_cursor(hex_col(1), 1);
        console.keys({'G', ' ', key::EXTENDED, key::F1, key::EXTENDED, key::INS});   // not hex digits, unused keys
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[1], 0x00);
        expect_cursor(hex_col(1), 1);
        console.keys({key::TAB});
    });
    console.then([&] {
        expect_cursor(char_col(1), 1);
        console.keys({'a'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[1], 0x61);
        EXPECT_EQ(screen_text(11, 1, 2), "61");
        expect_cursor(char_col(2), 1);
        console.keys({key::ENTER, key::BACKSPACE, 0xFF});
    });
    console.then([&] {
        const auto b = buffer_now();
        EXPECT_EQ(b[2], 0x0D);
        EXPECT_EQ(b[3], 0x08);
        EXPECT_EQ(b[4], 0xFF);
        expect_cursor(char_col(5), 1);
        console.keys({key::TAB, 'c', 'D'});   // back to hex entry on the high digit
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[5], 0xCD);
        expect_cursor(hex_col(6), 1);
    });
    EXPECT_EQ(run_editor(0), -1);
    EXPECT_EQ(g_buffer.checksum, 0);   // edits leave the buffer checksum alone
}

TEST_P(HexEditorTest, ScrollingAndPaging) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.keys({key::EXTENDED, key::RIGHT, key::EXTENDED, key::RIGHT, key::EXTENDED, key::RIGHT});   // column 1, low digit
    for (int i = 0; i < 23; ++i) console.keys({key::EXTENDED, key::DOWN});
    console.then([&] {
        expect_cursor(hex_col(1, true), 24);
        EXPECT_EQ(offset_at(1), "00000");
        console.keys({key::EXTENDED, key::DOWN});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00010");   // scrolled by one line
        EXPECT_EQ(offset_at(24), "00180");
        expect_cursor(hex_col(1, true), 24);
        console.keys({key::EXTENDED, key::PGDN});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");   // last top
        expect_cursor(hex_col(1, true), 24);
        console.keys({key::EXTENDED, key::DOWN, key::EXTENDED, key::PGDN});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");   // nothing below the range
        console.keys({key::EXTENDED, key::PGUP});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00000");
        expect_cursor(hex_col(1, true), 24);   // row and column kept
        console.keys({key::EXTENDED, key::UP});
    });
    console.then([&] {
        expect_cursor(hex_col(1, true), 23);
        console.keys({key::EXTENDED, key::HOME, key::EXTENDED, key::UP});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00000");
        expect_cursor(hex_col(0, true), 1);   // Home keeps the digit; Up at the top does nothing
    });
    EXPECT_EQ(run_editor(0), -1);
}

TEST_P(HexEditorTest, EndHomeAndTheWrapsAtTheRangeEnds) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.keys({key::EXTENDED, key::END});
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");
        expect_cursor(hex_col(15), 24);
        console.keys({key::EXTENDED, key::RIGHT});
    });
    console.then([&] {
        expect_cursor(hex_col(15, true), 24);
        console.keys({key::EXTENDED, key::RIGHT});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");
        expect_cursor(hex_col(0), 24);   // the high digit of 0x1F0
        console.keys({key::EXTENDED, key::HOME, key::EXTENDED, key::LEFT});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00000");
        expect_cursor(hex_col(15, true), 1);   // 0x0F, low digit
        console.keys({key::TAB, key::EXTENDED, key::END, 'z'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[0x1FF], 'z');
        EXPECT_EQ(screen_text(char_col(15), 24, 1), "z");
        expect_cursor(char_col(0), 24);   // ASCII entry at the last byte wraps to column 0
        console.keys({key::TAB, key::EXTENDED, key::END, 'a', 'b'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[0x1FF], 0xAB);
        EXPECT_EQ(screen_text(hex_col(15), 24, 2), "AB");
        expect_cursor(hex_col(0), 24);
        EXPECT_EQ(buffer_now().size(), 0x200u);   // nothing written past the buffer
    });
    EXPECT_EQ(run_editor(0), -1);
}

TEST_P(HexEditorTest, Goto) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    goto_address("150");
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");
        expect_cursor(hex_col(0), 14);
        EXPECT_EQ(screen_text(1, 25, 80), KEY_LINE + "  ");
        goto_address("0x2a");
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00000");
        expect_cursor(hex_col(10), 3);
        goto_address("200");
    });
    // Ignored: the entry stays on the bottom row, and the cursor goes back to the byte the
    // next key edits.
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:200");
        EXPECT_EQ(screen_attr(1, 25), 0x1F);
        expect_cursor(hex_col(10), 3);
        EXPECT_EQ(offset_at(1), "00000");
        goto_address("xyz");
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:xyz");
        expect_cursor(hex_col(10), 3);
        console.keys({key::EXTENDED, key::ALT_G, key::ESC});   // Esc empties the field
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:");
        expect_cursor(hex_col(10), 3);
        console.keys({'7'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[0x2A], 0x70);   // the byte the cursor stood on
        EXPECT_EQ(screen_text(hex_col(10), 3, 2), "70");
        expect_cursor(hex_col(10, true), 3);
        console.keys({key::EXTENDED, key::UP});
    });
    console.then([&] {
        expect_cursor(hex_col(10, true), 2);
        EXPECT_EQ(trimmed_row(25), "Enter Address:");   // until the next full redraw
        console.keys({key::TAB});
        goto_address("300");
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:300");
        expect_cursor(char_col(10), 2);   // in ASCII entry, on the character
        goto_address("20");
    });
    console.then([&] {
        expect_cursor(char_col(0), 3);
        EXPECT_EQ(screen_text(1, 25, 80), KEY_LINE + "  ");
    });
    EXPECT_EQ(run_editor(0), -1);
}

// Only a new top repaints the screen: an edit repaints its own line, a move nothing, so the
// marks left on other rows and the goto entry on the bottom row stay until then.
TEST_P(HexEditorTest, OnlyANewTopRepaintsTheScreen) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    goto_address("300");   // ignored: its entry stays on row 25
    console.then([&] {
        con_write_at(1, 5, "mark5");
        con_write_at(1, 2, "mark2");
        con_gotoxy(8, 1);
        console.keys({'4', '2', key::EXTENDED, key::DOWN, key::TAB, 'z'});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(1, 1, 13), "00000  42 00 ");
        EXPECT_EQ(screen_text(1, 2, 13), "00010  00 7A ");   // the edited line, drawn again
        EXPECT_EQ(screen_text(1, 5, 5), "mark5");
        EXPECT_EQ(trimmed_row(25), "Enter Address:300");
        con_write_at(1, 2, "mark2");
        console.keys({key::EXTENDED, key::RIGHT, key::EXTENDED, key::LEFT, key::TAB});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(1, 2, 5), "mark2");
        EXPECT_EQ(trimmed_row(25), "Enter Address:300");
        expect_cursor(hex_col(2, true), 2);   // a step into a byte from the right lands on its low digit
        console.keys({key::EXTENDED, key::HOME, key::EXTENDED, key::LEFT, key::EXTENDED, key::LEFT, '7'});   // row 1's last byte, low digit
    });
    console.then([&] {
        EXPECT_EQ(screen_text(hex_col(15), 1, 2), "07");
        EXPECT_EQ(screen_text(1, 2, 5), "mark2");
        expect_cursor(hex_col(0), 2);
        console.keys({key::EXTENDED, key::PGDN});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");
        EXPECT_EQ(offset_at(4), "000B0");
        EXPECT_EQ(screen_text(1, 25, 80), KEY_LINE + "  ");
    });
    EXPECT_EQ(run_editor(0), -1);
}

TEST_P(HexEditorTest, EscLeavesTheLinesAndClearsTheKeyRow) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.keys({'7', key::ESC});
    EXPECT_EQ(run_editor(0), -2);
    EXPECT_EQ(trimmed_row(25), "");
    EXPECT_EQ(screen_attr(1, 25), 0x3F);
    expect_cursor(1, 25);
    EXPECT_EQ(offset_at(24), "00170");
    EXPECT_EQ(screen_text(8, 1, 2), "70");
    EXPECT_EQ(buffer_now()[0], 0x70);
}

// With a base above 0 the range still ends at the buffer's last byte.
TEST_P(HexEditorTest, RangeWithBaseEndsAtTheBuffersLastByte) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00100");
        EXPECT_EQ(offset_at(16), "001F0");
        for (int r = 17; r <= 24; ++r) EXPECT_EQ(trimmed_row(r), "") << r;
        EXPECT_EQ(screen_text(1, 25, 80), KEY_LINE + "  ");
        console.keys({key::EXTENDED, key::END});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00100");
        expect_cursor(hex_col(15), 16);
        console.keys({key::EXTENDED, key::DOWN, key::EXTENDED, key::PGDN});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00100");
        expect_cursor(hex_col(15), 16);
        console.keys({'1', '2'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[0x1FF], 0x12);
        expect_cursor(hex_col(0), 16);
        goto_address("80");   // below the base: ignored
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:80");
        goto_address("200");   // past the buffer: ignored
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(25), "Enter Address:200");
        goto_address("1FE");
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00100");
        expect_cursor(hex_col(14), 16);
        console.keys({key::EXTENDED, key::PGUP, key::EXTENDED, key::HOME});
    });
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00100");
        expect_cursor(hex_col(0), 1);
        console.keys({key::EXTENDED, key::LEFT});   // wraps to column 15 of the first row
    });
    console.then([&] { expect_cursor(hex_col(15, true), 1); });
    EXPECT_EQ(run_editor(0x100), -1);
    const auto b = buffer_now();
    EXPECT_EQ(b.size(), 0x200u);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), 0x1FF);
}

// A buffer whose last line holds eight bytes: the cursor never goes past them.
TEST_P(HexEditorTest, ShortLastLine) {
    open_buffer(std::vector<uint8_t>(0x1F8, 0));
    console.keys({key::EXTENDED, key::END});
    console.then([&] {
        EXPECT_EQ(offset_at(1), "00080");
        expect_cursor(hex_col(7), 24);
        console.keys({key::EXTENDED, key::RIGHT, key::EXTENDED, key::RIGHT});
    });
    console.then([&] {
        expect_cursor(hex_col(0), 24);
        goto_address("1EF");
    });
    console.then([&] {
        expect_cursor(hex_col(15), 23);
        console.keys({key::EXTENDED, key::DOWN});   // into the short line: onto its last byte
    });
    console.then([&] {
        expect_cursor(hex_col(7), 24);
        console.keys({key::TAB, 'x'});
    });
    console.then([&] {
        EXPECT_EQ(buffer_now()[0x1F7], 'x');
        expect_cursor(char_col(0), 24);
    });
    EXPECT_EQ(run_editor(0), -1);
    EXPECT_EQ(buffer_now().size(), 0x1F8u);
}

TEST_P(HexEditorTest, BasePastTheBufferShowsNothingAndChangesNothing) {
    open_buffer(std::vector<uint8_t>(0x200, 0x11));
    console.keys({'1', '2', key::EXTENDED, key::END, key::EXTENDED, key::DOWN, key::EXTENDED, key::PGDN, key::EXTENDED, key::RIGHT, key::TAB, 'q'});
    goto_address("200");
    console.then([&] {
        for (int r = 1; r <= 24; ++r) EXPECT_EQ(trimmed_row(r), "") << r;
        console.keys({key::ESC});
    });
    EXPECT_EQ(run_editor(0x200), -2);
    EXPECT_EQ(buffer_now(), std::vector<uint8_t>(0x200, 0x11));
}

INSTANTIATE_TEST_SUITE_P(Backing, HexEditorTest, ::testing::Values(Backing::memory, Backing::file), backing_name);
