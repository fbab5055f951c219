// The panels and the field editor of the screen layer.
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/pc/clock.h"
#include "support/fixture.h"
#include "ui/field_input.h"
#include "ui/panels.h"

// Drives the screen layer against a scripted console and checks the character cells, attributes,
// cursor, bells and clock that result. Region and frame calls take zero-based top, left, bottom,
// right; con_cell takes zero-based x, y, while screen_attr, screen_text and the cursor functions
// count from 1. The field tests queue their keys first, then call field_input, which edits a
// FieldRecord at the current cursor position and returns how the edit ended.
class PanelsTest : public BpromTest {};

TEST_F(PanelsTest, ClearRegionFillsInCurrentAttributeAndHomesCursor) {
    con_textattr(0x4F);
    clear_region(0, 0, 24, 79);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            // ASSERT rather than EXPECT stops at the first bad cell, so a broken clear does not
            // report up to 2000 of them.
            ASSERT_EQ(con_cell(col - 1, row - 1).ch, ' ');
            ASSERT_EQ(screen_attr(col, row), 0x4F);
        }
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 1);
    // The window is the whole screen again: a later clear_region of one cell touches only it.
    con_textattr(0x1F);
    clear_region(5, 5, 5, 5);
    // Zero-based cell 5,5 is column 6, row 6 here; its right and lower neighbours must keep 0x4F
    // from the first clear.
    EXPECT_EQ(screen_attr(6, 6), 0x1F);
    EXPECT_EQ(screen_attr(7, 6), 0x4F);
    EXPECT_EQ(screen_attr(6, 7), 0x4F);
}

TEST_F(PanelsTest, DrawFrameSingleAndDoubleLine) {
    con_textattr(0x3F);
    clear_frame(2, 3, 5, 10);   // rows 3..6, columns 4..11
    EXPECT_EQ(con_cell(3, 2).ch, 0xDA);
    EXPECT_EQ(con_cell(10, 2).ch, 0xBF);
    EXPECT_EQ(con_cell(3, 5).ch, 0xC0);
    EXPECT_EQ(con_cell(10, 5).ch, 0xD9);
    for (int x = 4; x <= 9; ++x) {
        EXPECT_EQ(con_cell(x, 2).ch, 0xC4);
        EXPECT_EQ(con_cell(x, 5).ch, 0xC4);
    }
    for (int y = 3; y <= 4; ++y) {
        EXPECT_EQ(con_cell(3, y).ch, 0xB3);
        EXPECT_EQ(con_cell(10, y).ch, 0xB3);
        EXPECT_EQ(con_cell(5, y).ch, ' ');
    }
    panels_double_line(true);
    // Redraws over the same rectangle, so each single-line character has to be replaced in place.
    draw_frame(2, 3, 5, 10);
    EXPECT_EQ(con_cell(3, 2).ch, 0xC9);
    EXPECT_EQ(con_cell(10, 2).ch, 0xBB);
    EXPECT_EQ(con_cell(3, 5).ch, 0xC8);
    EXPECT_EQ(con_cell(10, 5).ch, 0xBC);
    EXPECT_EQ(con_cell(5, 2).ch, 0xCD);
    EXPECT_EQ(con_cell(3, 3).ch, 0xBA);
}

// With left 0 and right 1 no column lies between the corners, so the horizontal run is empty; rows
// 1 and 2 still get both sides.
TEST_F(PanelsTest, FrameTwoColumnsWideHasOnlyCorners) {
    con_textattr(0x07);
    draw_frame(0, 0, 3, 1);
    EXPECT_EQ(con_cell(0, 0).ch, 0xDA);
    EXPECT_EQ(con_cell(1, 0).ch, 0xBF);
    EXPECT_EQ(con_cell(0, 3).ch, 0xC0);
    EXPECT_EQ(con_cell(1, 3).ch, 0xD9);
    EXPECT_EQ(con_cell(0, 1).ch, 0xB3);
    EXPECT_EQ(con_cell(1, 1).ch, 0xB3);
}

TEST_F(PanelsTest, FrameInBottomRightCornerDoesNotScroll) {
    con_textattr(0x07);
    // Marker in the top row: if writing the last cell, column 80 of row 25, scrolled the screen,
    // this text would be gone.
    con_write_at(1, 1, "top");
    draw_frame(20, 70, 24, 79);
    EXPECT_EQ(screen_text(1, 1, 3), "top");
    EXPECT_EQ(con_cell(79, 24).ch, 0xD9);
}

TEST_F(PanelsTest, Beep3RingsThreeTimesWith63msPauses) {
    const uint64_t t0 = clock_now_us();
    beep3();
    EXPECT_EQ(console.bells, 3);
    // The match is exact, 189000 us, so the third ring is followed by a pause too and nothing else
    // may advance the clock.
    EXPECT_EQ(clock_now_us() - t0, 3 * 63000u);
}

struct FieldCase {
    const char* name;
    std::vector<int> keys;
    // Narrowed to uint8_t when copied into the record, so keep it within 0..255.
    int capacity;
    // 1 for Enter or line feed, 0 for Tab, -1 for Esc.
    int result;
    std::string text;
};

class FieldInputTest : public BpromTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldInputTest, EditsAndEnds) {
    const FieldCase& c = GetParam();
    // Each key list closes with a key that ends the edit, since field_input returns only then.
    for (int k : c.keys) console.script.push_back(k);
    FieldRecord r;
    r.capacity = static_cast<uint8_t>(c.capacity);
    con_gotoxy(10, 5);
    EXPECT_EQ(field_input(r), c.result);
    // Reads up to the terminating NUL, while the next check compares the stored length, so the two
    // must agree.
    EXPECT_EQ(std::string(r.text), c.text);
    EXPECT_EQ(r.length, static_cast<int>(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldInputTest,
    ::testing::Values(
        FieldCase{"EnterFirst", {key::CR}, 6, 1, ""},
        FieldCase{"LineFeedEnds", {'4', key::LF}, 6, 1, "4"},
        FieldCase{"Typed", {'1', '2', '3', key::CR}, 6, 1, "123"},
        FieldCase{"BackspaceOnEmpty", {key::BACKSPACE, key::BACKSPACE, 'a', key::CR}, 6, 1, "a"},
        FieldCase{"BackspaceRemovesLast", {'a', 'b', key::BACKSPACE, 'c', key::CR}, 6, 1, "ac"},
        FieldCase{"TabEmpties", {'a', 'b', key::TAB}, 6, 0, ""},
        FieldCase{"EscEmpties", {'a', 'b', key::ESC}, 6, -1, ""},
        FieldCase{"ExtendedKeysIgnored",
                  {key::EXTENDED, key::UP, 'x', key::EXTENDED, key::F1, key::EXTENDED, key::LEFT, key::CR}, 6, 1, "x"},
        // Scan codes that equal Enter and a letter are dropped with their key, never taken.
        FieldCase{"ScanCodesNeverTaken", {key::EXTENDED, key::CR, key::EXTENDED, 'y', 'z', key::CR}, 6, 1, "z"},
        FieldCase{"FullFieldTakesNoMore", {'1', '2', '3', '4', '5', '6', '7', '8', key::CR}, 6, 1, "123456"},
        FieldCase{"ControlCodesTaken", {key::ctrl('A'), key::ctrl('G'), key::CR}, 6, 1, "\x01\x07"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelsTest, FieldShowsTextAtOriginAndPercentAsPercent) {
    console.text("%d%s");
    console.keys({key::BACKSPACE, key::CR});
    con_textattr(0x3F);
    // The 11-character label fills columns 42..52 and leaves the cursor at 53, where the field
    // starts; three remaining characters put it at 56.
    con_write_at(42, 13, "File name: ");
    FieldRecord r;
    r.capacity = 30;
    EXPECT_EQ(field_input(r), 1);
    EXPECT_EQ(std::string(r.text), "%d%");
    // The Backspace's blank erased the removed character.
    EXPECT_EQ(screen_text(53, 13, 5), "%d%  ");
    EXPECT_EQ(cursor_col(), 56);
    EXPECT_EQ(cursor_row(), 13);
}

TEST_F(PanelsTest, TabEmptiesRecordButNotScreen) {
    console.keys({'a', 'b', key::TAB});
    con_gotoxy(1, 1);
    FieldRecord r;
    r.capacity = 6;
    EXPECT_EQ(field_input(r), 0);
    EXPECT_EQ(screen_text(1, 1, 2), "ab");
}
