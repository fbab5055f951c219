/*
 * Clears and frames rectangles and edits one-line text fields through the console's window and
 * cursor calls. Callers give rows before columns, counted from 0; the console takes x before y,
 * counted from 1, so each coordinate gains one on the way.
 */
#include "app/panels.h"

#include "platform/clock.h"
#include "platform/console.h"

PanelState g_panels;

// Narrows the window to the rectangle so that the clear stops at its edges, then opens it to the
// full screen. A window the caller had set is not restored.
void clear_region(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    con_window(left + 1, top + 1, right + 1, bottom + 1);
    con_clrscr();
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
    // The sides run between the corners: for (6, 69, 9, 79) the corners stand at x 70 and 80, y 7
    // and 10, leaving x 71 to 79 and y 8 to 9.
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
        con_putch(7);
        delay_ms(63);
    }
}

// Starts empty whatever the record held, and redraws the field after each key; the blank put after
// the text wipes the character a Backspace removed. The capacity limit of 79 keeps the last byte
// of text for the NUL.
int16_t field_input(FieldRecord& r) {
    const int ox = con_wherex(), oy = con_wherey();
    if (r.capacity > FIELD_MAX_CAPACITY) r.capacity = FIELD_MAX_CAPACITY;
    r.length = 0;
    r.text[0] = 0;
    for (;;) {
        con_gotoxy(ox, oy);
        for (int i = 0; i < r.length; ++i) con_putglyph(static_cast<unsigned char>(r.text[i]));
        con_putch(' ');
        con_gotoxy(ox + r.length, oy);
        int c = con_getch();
        switch (c) {
        // An extended key arrives as 0 and then a code; the code is read here so that it is not
        // typed into the field.
        case 0: con_getch(); break;
        case 8:
            if (r.length > 0) r.text[--r.length] = 0;
            break;
        case 9:
            r.length = 0;
            r.text[0] = 0;
            return 0;
        case 13:
        case 10: return 1;
        case 27:
            r.length = 0;
            r.text[0] = 0;
            return -1;
        default:
            // A full field takes nothing more: the callers rely on the capacity.
            if (r.length < r.capacity) {
                r.text[r.length++] = static_cast<char>(c);
                r.text[r.length] = 0;
            }
            break;
        }
    }
}
