/*
 * Draws shared screen pieces through the console's current attribute, which stays set after a call
 * returns.
 */
#include "ui/frames.h"

#include "platform/console/console.h"
#include "ui/colours.h"
#include "ui/panels.h"

void operation_panel(const char* title, int title_col) {
    con_textattr(ATTR_PANEL);
    // These edges count from 0 and con_write_at counts from 1, so row 12 below is this top border;
    // the title must come second to overwrite it.
    clear_frame(11, 40, 23, 79);
    con_textattr(ATTR_STATUS);
    con_write_at(title_col, 12, title);
    con_textattr(ATTR_PANEL);
}

Key continue_footer(FooterEnd end) {
    con_write_at(42, 21, "Press any key to continue");
    con_write_at(42, 22, end == FooterEnd::blank ? "Or press CR to back to menu " : "Or press CR to back to menu");
    return read_key();
}

void error_message(int col, int row, const char* text) {
    beep3();
    con_textattr(ATTR_ERROR);
    con_write_at(col, row, text);
}

void ok_mark() {
    stdout_putch(key::BELL);
    con_puts(" OK !");
}
