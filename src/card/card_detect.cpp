#include "card/card_detect.h"

#include <cctype>

#include "card/card_registers.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/process/program_exit.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

namespace {
// Pulse counts and the answers the card's detection logic gives for them.
struct Probe {
    int count;
    uint8_t expected;
};
constexpr Probe PROBE_TABLE[5] = {{5, 0xA}, {12, 0x0}, {19, 0x9}, {23, 0xE}, {30, 0x4}};
}  // namespace

// One CLK pulse with EN low clears the counter; count pulses with EN high count it up.
bool card_probe(int count, uint8_t expected) {
    card_write(DAC_VCC, 0, DETECT_LINES_LOW);
    card_write(DAC_VCC, 0, DETECT_CLK);
    card_write(DAC_VCC, 0, DETECT_LINES_LOW);
    card_write(DAC_VCC, 0, DETECT_EN);
    for (int i = 0; i < count; ++i) {
        card_write(DAC_VCC, 0, DETECT_EN | DETECT_CLK);
        card_write(DAC_VCC, 0, DETECT_EN);
    }
    card_write(DAC_VCC, 0, DETECT_LINES_LOW);
    const uint8_t answer = card_read(REG_ID, 0) & ID_ANSWER;
    return answer != (expected & ID_ANSWER);
}

bool card_detect() {
    card_reset_switches();
    for (const Probe& p : PROBE_TABLE)
        if (card_probe(p.count, p.expected)) return false;
    return true;
}

void card_startup_check() {
    if (g_card.detection_done) return;
    if (card_detect()) {
        g_card.detection_done = 1;
        g_card.card_present = 1;
        return;
    }
    con_textattr(0x0C);
    clear_region(0, 0, 24, 79);
    con_write_at(1, 11, "Error identifying hardware!");
    con_write_at(1, 13, "(May be a mismatch between DIPSW position on");
    con_write_at(1, 14, "the IF card and I/O baseadr. in the software)");
    con_write_at(1, 15, "Press <Q> to Quit or");
    con_write_at(1, 16, "press <CR> to continue ...");
    for (;;) {
        const Key k = read_key();
        if (k.extended()) continue;
        const int c = k.code;
        if (c == 'Q' || c == 'q') program_exit(0);
        if (key::is_enter(c)) {
            g_card.detection_done = 1;
            return;
        }
    }
}

void io_base_screen() {
    int n = (g_card.io_base - 0x200) / 16;
    con_textattr(0x3F);
    clear_frame(10, 40, 23, 79);
    for (int i = 0; i < 8; ++i) {
        con_gotoxy(43, 12 + i);
        con_printf("%X. %3X", i, 0x200 + 16 * i);
        con_gotoxy(61, 12 + i);
        con_printf("%X. %3X", i + 8, 0x200 + 16 * (i + 8));
    }
    con_write_at(43, 20, "<CR> back to main menu.");
    con_textattr(0x1F);
    con_write_at(44, 11, " CHANGE I/O BASE ADDRESS ");
    for (;;) {
        con_textattr(0x3F);
        clear_region(20, 41, 22, 78);
        con_gotoxy(42, 21);
        con_printf("Current I/O base-addr.: %hX", static_cast<unsigned short>(g_card.io_base));
        if (g_card.card_present == 1) {
            con_textattr(0x3F);
            con_write_at(43, 22, "   --- Programmer   exists ---   ");
        } else {
            con_textattr(0x4F);
            con_write_at(43, 22, "--- Programmer does not exist ---");
        }
        con_textattr(0x3F);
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
        card_set_io_base(static_cast<uint16_t>(0x200 + 16 * n));
        g_card.card_present = card_detect() ? 1 : 0;
    }
}
