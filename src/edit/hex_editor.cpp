#include "edit/hex_editor.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "buffer/data_buffer.h"
#include "edit/buffer_display.h"
#include "edit/monitor_args.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/text_scan.h"
#include "ui/colours.h"
#include "ui/field_input.h"
#include "ui/keyboard.h"

namespace {
constexpr int LINES = 24;
constexpr int64_t SCREEN_BYTES = 16 * LINES;
constexpr const char* KEY_LINE = " [ESC]: Back to command prompt, [TAB]: Toggle entry mode, [ALT-G] Goto address";

// Offsets are kept signed and wide so that no step below 0 or past 4 GiB can wrap.
struct Editor {
    int64_t base = 0;
    int64_t last = -1;        // the range ends at the buffer's last byte, whatever the base
    int64_t last_top = 0;     // the top at which the last line stands on the bottom row, never below base
    int64_t top = 0;
    bool drawn = false;       // false forces a full redraw
    int64_t drawn_top = 0;
    int row = 0, col = 0;
    bool low = false;         // on the low digit (hex entry)
    bool ascii = false;
    bool line_changed = false;
    int64_t changed = 0;      // offset of the byte just changed

    bool empty() const { return last < base; }
    int64_t cursor() const { return top + 16 * row + col; }
    int64_t line_start() const { return top + 16 * row; }
    bool same_view(const Editor& o) const {
        return top == o.top && row == o.row && col == o.col && low == o.low && ascii == o.ascii;
    }
};

// After a move: a line that starts past the range takes the move back; a short last line
// pulls the column in to its last byte.
bool fit(Editor& e) {
    if (e.line_start() > e.last) return false;
    if (e.cursor() > e.last) e.col = static_cast<int>(e.last - e.line_start());
    return true;
}

// Puts the cursor on the last byte when a new top has left it past the range.
void keep_in_range(Editor& e) {
    if (e.cursor() <= e.last) return;
    e.row = static_cast<int>((e.last - e.top) / 16);
    e.col = static_cast<int>((e.last - e.top) % 16);
}

void up(Editor& e) {
    if (e.row > 0) --e.row;
    else if (e.top > e.base && e.top >= 16) e.top -= 16;
}

void down(Editor& e) {
    const Editor before = e;
    if (e.row < LINES - 1) ++e.row;
    else if (e.top < e.last_top) e.top += 16;
    else return;
    if (!fit(e)) e = before;
}

void left(Editor& e) {
    if (!e.ascii && e.low) {
        e.low = false;
        return;
    }
    e.low = true;
    if (e.col > 0) {
        --e.col;
    } else {
        e.col = 15;
        up(e);
    }
    fit(e);
}

void right(Editor& e) {
    if (!e.ascii && !e.low) {
        e.low = true;
        return;
    }
    e.low = false;
    if (e.col < 15) {
        ++e.col;
        if (e.cursor() > e.last) e.col = 0;   // past the last byte: back to the row's first column
    } else {
        e.col = 0;
        down(e);
    }
}

void enter(Editor& e, int c) {
    const auto at = static_cast<uint32_t>(e.cursor());
    if (e.ascii) {
        buffer_put(at, static_cast<uint8_t>(c));
    } else {
        const int v = hex_digit_of(static_cast<char>(c));
        if (v < 0) return;
        uint8_t old = 0;   // a byte past the end of a short backing file counts as 0
        buffer_get(at, old);
        if (!e.low) {
            buffer_put(at, static_cast<uint8_t>((old & 0x0F) | (v << 4)));
            e.low = true;
            e.line_changed = true;
            e.changed = at;
            return;
        }
        buffer_put(at, static_cast<uint8_t>((old & 0xF0) | v));
    }
    e.line_changed = true;
    e.changed = at;
    right(e);
}

// The goto prompt on the bottom row; false when the address is not taken.
bool go_to(Editor& e) {
    con_gotoxy(1, 25);
    con_textattr(ATTR_STATUS);
    con_clreol();
    con_puts("Enter Address:");
    FieldRecord field;
    field.capacity = 79;
    field_input(field);
    con_textattr(ATTR_PANEL);
    uint32_t a = 0;
    if (!read_hex32(std::string_view(field.text, static_cast<size_t>(field.length)), a)) return false;
    if (e.empty() || a < e.base || a > e.last) return false;
    e.top = std::min<int64_t>(a & ~int64_t{0xFF}, e.last_top);
    e.row = static_cast<int>((a - e.top) / 16);
    e.col = static_cast<int>((a - e.top) % 16);
    e.low = false;
    e.drawn = false;
    return true;
}

int offset_width(int64_t offset) {
    return std::snprintf(nullptr, 0, "%05lX", static_cast<unsigned long>(offset));
}

// On the digit (hex entry) or the character (ASCII entry) of the byte under the cursor.
void place_cursor(const Editor& e) {
    // Offsets from 0x100000 on take a sixth digit, which moves the rest of the line right.
    const int shift = offset_width(e.line_start()) - 5;
    int x;
    if (e.ascii) x = 58 + e.col;
    else x = (e.col < 8 ? 8 : 10) + 3 * e.col + (e.low ? 1 : 0);
    con_gotoxy(x + shift, e.row + 1);
}

void display(Editor& e) {
    if (!e.drawn || e.top != e.drawn_top) {
        e.drawn = true;
        e.drawn_top = e.top;
        e.line_changed = false;
        con_gotoxy(1, 1);
        for (int r = 0; r < LINES; ++r) {
            const int64_t a = e.top + 16 * r;
            if (a <= e.last) {
                dump_line(static_cast<uint32_t>(a));
            } else {
                // Rows past the range are blank, so the key line keeps the bottom row.
                con_clreol();
                con_gotoxy(1, r + 2);
            }
        }
        con_textattr(ATTR_STATUS);
        con_clreol();
        con_puts(KEY_LINE);
        con_textattr(ATTR_PANEL);
    } else if (e.line_changed) {
        e.line_changed = false;
        const int64_t r = (e.changed - e.top) / 16;
        if (e.changed >= e.top && r < LINES) {
            con_gotoxy(1, static_cast<int>(r) + 1);
            dump_line(static_cast<uint32_t>(e.top + 16 * r));
        }
    }
    place_cursor(e);
}
}  // namespace

void hex_editor(uint32_t base) {
    Editor e;
    e.base = base;
    e.last = int64_t{g_buffer.size} - 1;
    e.top = base;
    if (!e.empty()) {
        const int64_t last_line = e.base + (e.last - e.base) / 16 * 16;
        e.last_top = std::max(last_line - (SCREEN_BYTES - 16), e.base);
    } else {
        e.last_top = e.base;
    }

    con_textattr(ATTR_PANEL);
    con_clrscr();
    bool show = true;
    for (;;) {
        if (show) display(e);
        const Key k = read_key();
        const Editor before = e;
        if (k.code == key::ESC) {
            con_gotoxy(1, 25);
            con_clreol();
            return;
        }
        if (k.extended()) {
            if (k.scan == key::ALT_G) {
                show = go_to(e);
                // An ignored goto leaves its entry on the bottom row, but the next key edits
                // the byte under the cursor: the operator must see which.
                if (!show) place_cursor(e);
                continue;
            }
            if (!e.empty()) {
                switch (k.scan) {
                case key::HOME: e.top = e.base; e.row = e.col = 0; break;
                case key::UP: up(e); break;
                case key::PGUP:
                    e.top = e.top >= e.base + SCREEN_BYTES ? e.top - SCREEN_BYTES : e.base;
                    keep_in_range(e);
                    break;
                case key::LEFT: left(e); break;
                case key::RIGHT: right(e); break;
                case key::END:
                    e.top = e.last_top;
                    e.row = static_cast<int>((e.last - e.top) / 16);
                    e.col = static_cast<int>((e.last - e.top) % 16);
                    break;
                case key::DOWN: down(e); break;
                case key::PGDN:
                    e.top = e.top + SCREEN_BYTES <= e.last_top ? e.top + SCREEN_BYTES : e.last_top;
                    keep_in_range(e);
                    break;
                default: break;
                }
            }
        } else if (k.code == key::TAB) {
            e.ascii = !e.ascii;
        } else if (!e.empty()) {
            enter(e, k.code);
        }
        show = e.line_changed || !e.same_view(before);
    }
}
