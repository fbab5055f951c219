/*
 * Clears and frames rectangles, adding one to each 0-based edge to reach the console's 1-based
 * cells. Clearing goes through a temporary console window, while framing writes single cells in
 * the line style held in g_panels.
 */
#include "ui/panels.h"

#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/pc/clock.h"

PanelState g_panels;

void ui_reset() { g_panels = PanelState{}; }

void panels_double_line(bool on) { g_panels.double_line = on; }

void clear_region(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    con_window(left + 1, top + 1, right + 1, bottom + 1);
    con_clrscr();
    // Without this return to the full screen, later output would stay confined to the panel.
    con_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
}

void draw_frame(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    const bool d = g_panels.double_line;
    const int tl = d ? 0xC9 : 0xDA, tr = d ? 0xBB : 0xBF, bl = d ? 0xC8 : 0xC0, br = d ? 0xBC : 0xD9;
    const int h = d ? 0xCD : 0xC4, v = d ? 0xBA : 0xB3;
    // Cell by cell: a corner at (80,25) must not scroll the screen as a teletype put would.
    auto put = [](int x, int y, int ch) { con_put_cell(x, y, ch); };
    put(left + 1, top + 1, tl);
    put(right + 1, top + 1, tr);
    put(left + 1, bottom + 1, bl);
    put(right + 1, bottom + 1, br);
    // The corners are already placed, so the sides run between them: left 40 and right 79 put
    // corners in columns 41 and 80 and lines in 42 to 79.
    for (int x = left + 2; x <= right; ++x) {
        put(x, top + 1, h);
        put(x, bottom + 1, h);
    }
    for (int y = top + 2; y <= bottom; ++y) {
        put(left + 1, y, v);
        put(right + 1, y, v);
    }
}

void clear_frame(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    clear_region(top, left, bottom, right);
    draw_frame(top, left, bottom, right);
}

void beep3() {
    for (int i = 0; i < 3; ++i) {
        con_putch(key::BELL);
        delay_ms(63);
    }
}
