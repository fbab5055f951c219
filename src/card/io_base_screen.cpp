// The I/O base address screen (main menu key 5): the sixteen bases the card's DIP switch
// offers, and at once whether the card answers at the one chosen.
#include "card/io_base_screen.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "card/card_detect.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "ui/colours.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

namespace {
constexpr int ANSWER_WIDTH = 33;   // as wide as the card's two answers

// The answer for a base whose card another program holds, or whose lock cannot be had: the
// base named, as the current base stays what it was.
std::string refused_answer(uint16_t io_base, const BaseLock& lock) {
    char text[ANSWER_WIDTH + 1];
    if (lock.answer == BaseLockAnswer::unusable)
        std::snprintf(text, sizeof text, "%X: its lock cannot be had", static_cast<unsigned>(io_base));
    else if (lock.holder)
        std::snprintf(text, sizeof text, "%X in use by process %ld", static_cast<unsigned>(io_base), lock.holder);
    else
        std::snprintf(text, sizeof text, "%X in use by another program", static_cast<unsigned>(io_base));
    const std::string answer = text;
    const size_t left = (ANSWER_WIDTH - answer.size()) / 2;
    return std::string(left, ' ') + answer + std::string(ANSWER_WIDTH - left - answer.size(), ' ');
}
}  // namespace

void io_base_screen() {
    int n = (g_card.io_base - 0x200) / 16;
    con_textattr(ATTR_PANEL);
    clear_frame(10, 40, 23, 79);
    for (int i = 0; i < 8; ++i) {
        con_gotoxy(43, 12 + i);
        con_printf("%X. %3X", i, 0x200 + 16 * i);
        con_gotoxy(61, 12 + i);
        con_printf("%X. %3X", i + 8, 0x200 + 16 * (i + 8));
    }
    con_write_at(43, 20, "<CR> back to main menu.");
    con_textattr(ATTR_STATUS);
    con_write_at(44, 11, " CHANGE I/O BASE ADDRESS ");
    std::string refused;   // the answer for a base not probed, "" after a probe
    for (;;) {
        con_textattr(ATTR_PANEL);
        clear_region(20, 41, 22, 78);
        con_gotoxy(42, 21);
        con_printf("Current I/O base-addr.: %hX", static_cast<unsigned short>(g_card.io_base));
        if (!refused.empty()) {
            con_textattr(ATTR_ERROR);
            con_write_at(43, 22, refused);
        } else if (g_card.card_present == 1) {
            con_textattr(ATTR_PANEL);
            con_write_at(43, 22, "   --- Programmer   exists ---   ");
        } else {
            con_textattr(ATTR_ERROR);
            con_write_at(43, 22, "--- Programmer does not exist ---");
        }
        con_textattr(ATTR_PANEL);
        con_write_at(42, 23, "Select number ? ");
        Key k;
        do k = read_key();
        while (k.extended());
        int c = k.code;
        if (key::is_enter(c) || c == key::ESC) {
            clear_region(10, 40, 23, 79);
            return;
        }
        c = std::toupper(c);
        if (c >= '0' && c <= '9') n = c - '0';
        if (c >= 'A' && c <= 'F') n = c - 'A' + 10;
        // A probe resets the switches at the base: never while another program drives a card
        // there. The base then stays where it was.
        const auto chosen = static_cast<uint16_t>(0x200 + 16 * n);
        const BaseLock lock = card_lock_move_to_base(chosen);
        if (lock.answer != BaseLockAnswer::free) {
            refused = refused_answer(chosen, lock);
            n = (g_card.io_base - 0x200) / 16;
            continue;
        }
        refused.clear();
        card_set_io_base(chosen);
        g_card.card_present = card_detect() ? 1 : 0;
    }
}
