// The screen model: text window, teletype rules, clear to the end of a row, cursor.
#include "platform/console/console.h"
#include "support/fixture.h"

class ConsoleTest : public BpromTest {};

TEST_F(ConsoleTest, TeletypeRulesOnTheWholeScreen) {
    con_textattr(0x1F);
    con_write_at(5, 3, "ab\ncd");   // LF goes down without going back to column 1
    EXPECT_EQ(screen_text(5, 3, 2), "ab");
    EXPECT_EQ(screen_text(7, 4, 2), "cd");
    con_puts("\rX");                // CR goes back to column 1 of the row
    EXPECT_EQ(screen_text(1, 4, 1), "X");
    con_puts("\a");                 // the bell takes no cell
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(cursor_col(), 2);
    EXPECT_EQ(cursor_row(), 4);
    con_write_at(79, 10, "123");    // past column 80: on to column 1 of the next row
    EXPECT_EQ(screen_text(79, 10, 2), "12");
    EXPECT_EQ(screen_text(1, 11, 1), "3");
    EXPECT_EQ(screen_attr(1, 11), 0x1F);
    con_gotoxy(81, 1);              // outside the screen: the cursor stays
    con_gotoxy(1, 26);
    EXPECT_EQ(cursor_col(), 2);
    EXPECT_EQ(cursor_row(), 11);
}

TEST_F(ConsoleTest, WindowKeepsWritesScrollingAndClearingInside) {
    con_textattr(0x07);
    for (int row = 1; row <= 25; ++row) con_write_at(1, row, std::string(80, '.'));
    con_textattr(0x3F);
    con_window(11, 6, 20, 8);       // columns 11-20, rows 6-8
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);
    con_gotoxy(3, 2);               // window-relative
    EXPECT_EQ(cursor_col(), 13);
    EXPECT_EQ(cursor_row(), 7);
    con_clreol();                   // to the window's right edge only
    EXPECT_EQ(screen_text(11, 7, 12), "..        ..");
    con_gotoxy(9, 3);
    con_puts("ABC");                // wraps at the window's edge, scrolling the window up
    EXPECT_EQ(screen_text(11, 6, 10), "..        ");
    EXPECT_EQ(screen_text(11, 7, 10), "........AB");
    EXPECT_EQ(screen_text(11, 8, 10), "C         ");
    EXPECT_EQ(screen_attr(12, 8), 0x3F);   // the new row is blank in the current attribute
    EXPECT_EQ(screen_text(1, 5, 80), std::string(80, '.'));   // above the window: untouched
    EXPECT_EQ(screen_text(10, 8, 1), ".");  // outside the window: untouched
    EXPECT_EQ(screen_text(21, 8, 1), ".");
    EXPECT_EQ(screen_text(11, 9, 10), "..........");
    con_gotoxy(11, 1);              // past the window's width: ignored
    EXPECT_EQ(cursor_col(), 12);
    con_clrscr();
    EXPECT_EQ(screen_text(10, 6, 12), ".          .");
    EXPECT_EQ(screen_text(11, 9, 10), "..........");
    EXPECT_EQ(cursor_col(), 11);
    EXPECT_EQ(cursor_row(), 6);
    con_window(0, 1, 80, 25);       // not a window of the screen: the old one stays
    con_gotoxy(1, 1);
    EXPECT_EQ(cursor_col(), 11);
    EXPECT_EQ(cursor_row(), 6);
}
