/*
 * Edits one line of text in place: each pass redraws the field from its starting cell, reads one
 * key and applies it to the record, until Enter, Tab or Esc ends the loop.
 */
#include "ui/field_input.h"

#include "platform/console/console.h"
#include "ui/keyboard.h"

int16_t field_input(FieldRecord& r) {
    const int ox = con_wherex(), oy = con_wherey();
    // The text array has 80 bytes, so 79 characters leave room for the closing NUL.
    if (r.capacity > FIELD_MAX_CAPACITY) r.capacity = FIELD_MAX_CAPACITY;
    r.length = 0;
    r.text[0] = 0;
    for (;;) {
        con_gotoxy(ox, oy);
        for (int i = 0; i < r.length; ++i) con_putglyph(static_cast<unsigned char>(r.text[i]));
        // This blank wipes the character that a Backspace has just removed; the cursor then
        // returns to the end of the text.
        con_putch(' ');
        con_gotoxy(ox + r.length, oy);
        const Key k = read_key();
        switch (k.code) {
        case key::EXTENDED: break;   // cursor and function keys do nothing here
        case key::BACKSPACE:
            if (r.length > 0) r.text[--r.length] = 0;
            break;
        case key::TAB:
            r.length = 0;
            r.text[0] = 0;
            return 0;
        case key::CR:
        case key::LF: return 1;
        case key::ESC:
            r.length = 0;
            r.text[0] = 0;
            return -1;
        default:
            // A full field takes nothing more: the callers rely on the capacity.
            if (r.length < r.capacity) {
                r.text[r.length++] = static_cast<char>(k.code);
                r.text[r.length] = 0;
            }
            break;
        }
    }
}
