#include "device/device_panel.h"
#include "device/device_run.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/device_steps.h"
#include "device/socket.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/pc/clock.h"
#include "platform/pc/realtime.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"
#include "ui/colours.h"
#include "ui/frames.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

void run_panel(const char* title) { operation_panel(title, 46); }

bool run_prompt(const char* prompt, bool even_odd) {
    con_textattr(ATTR_PANEL);
    con_write_at(42, 13, prompt);
    for (;;) {
        const Key k = read_key();
        if (k.extended()) continue;
        if (key::is_enter(k.code) || k.code == key::ESC) return false;
        const int u = std::toupper(k.code);
        if (u == 'Y' || (even_odd && (u == 'E' || u == 'O'))) return true;
    }
}

namespace {
// A program ended by a termination signal while the socket is powered must not leave the
// programming voltage or the supply on the device.
void stop_hook() { socket_power(selected_type(), 0); }

// A held stop between two words: the socket down and the terminal given back, as a curses
// program gives it back for job control; after SIGCONT the screen drawn again and the socket
// up again by the same power-up.
void pause_hook(int, bool resumed) {
    if (!resumed) {
        socket_power(selected_type(), 0);
        realtime_run_end();
        con_suspend();
        return;
    }
    con_resume();
    realtime_run_begin();
    socket_power(selected_type(), 1);
}
}  // namespace

bool run_begin(BufferAccess mode, const char* progress) {
    clear_region(13, 41, 22, 78);
    card_write(REG_STATUS, 0, STATUS_NONE);
    signal_set_stop_hook(stop_hook);
    signal_set_pause_hook(pause_hook);
    realtime_run_begin();
    socket_power(selected_type(), 1);
    if (!buffer_open(mode)) {
        error_message(42, 14, "File open error !");
        con_textattr(ATTR_PANEL);
        pause_ms(1000);
        run_end();
        return false;
    }
    con_textattr(ATTR_BUSY);
    con_write_at(42, 14, progress);
    counter_show(run_first());
    // The run reads no keys; the terminal must show what it is doing from the start.
    con_present();
    return true;
}

void run_progress_done(const char* progress) {
    con_textattr(ATTR_PANEL);
    con_write_at(42, 14, progress);
    con_gotoxy(RESULT_COL, RESULT_ROW);
}

void run_result_error(const char* text, int64_t at) {
    error_message(RESULT_COL, RESULT_ROW, text);
    if (at >= 0) con_printf(" at %05lX", static_cast<unsigned long>(static_cast<uint32_t>(at)));
    con_textattr(ATTR_PANEL);
}

void run_end() {
    socket_power(selected_type(), 0);
    realtime_run_end();
    signal_set_stop_hook(nullptr);
    signal_set_pause_hook(nullptr);
}

void run_check_fault(const char* doing, uint32_t word) {
    const std::string fault = card_fault();
    if (fault.empty()) return;
    run_end();
    char at[64];
    std::snprintf(at, sizeof at, "%s run ended at word %03X by a fault of the card: ", doing, static_cast<unsigned>(word));
    program_exit_note(at + fault + "; the socket is powered down");
    program_exit(1);
}

void run_safe_point(const char* doing, uint32_t word) {
    signal_safe_point();
    run_check_fault(doing, word);
}
