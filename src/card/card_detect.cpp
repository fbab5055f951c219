#include "card/card_detect.h"

#include <string>

#include "card/card_lock.h"
#include "card/card_registers.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/process/program_exit.h"
#include "ui/colours.h"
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
    // The card is ours before the first port access, or not at all: the screen ends and the
    // line that says who holds it follows.
    if (std::string refusal; !card_lock_take(refusal)) {
        program_exit_note(refusal);
        program_exit(1);
    }
    if (card_detect()) {
        g_card.detection_done = 1;
        g_card.card_present = 1;
        return;
    }
    con_textattr(ATTR_CARD_ERROR);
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
