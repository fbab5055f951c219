#include "device/device_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_panel.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/pc/clock.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"
#include "ui/colours.h"
#include "ui/frames.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

void ScreenObserver::word_begins(const RunRecord&, uint32_t word) {
    if ((word & 0xF) == 0) counter_show(static_cast<int32_t>(word));
}

void ScreenObserver::bit_begins(const RunRecord&, uint32_t, int bit, uint8_t data) {
    con_gotoxy(63, 2);
    // Padded so that a shorter value wipes the digits of a longer one before it.
    con_printf("val:       %-3i", static_cast<int>(data));
    con_gotoxy(63, 3);
    con_printf("v:         %-3i", static_cast<int>(data & (1u << bit)));
}

bool ScreenObserver::word_read(const RunRecord&, uint32_t word, uint8_t value) {
    if (!store_reads) return true;
    buffer_checksum_add(value);
    // A backing file that takes no more bytes (disk full) must not end in " OK !".
    return buffer_put(word, value);
}

// A held stop between two words: the terminal given back while stopped, as a curses program
// gives it back for job control (the engine has the socket down); after SIGCONT the screen
// drawn again before the engine powers the socket up again.
void ScreenObserver::paused(const RunRecord&, int) { con_suspend(); }
void ScreenObserver::resumed(const RunRecord&, int) { con_resume(); }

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
void stop_hook() { engine_signal_stop(signal_pending()); }

// The buffer's range, as signed 32-bit values, within the words the record holds.
void set_range(RunRecord& r) {
    const auto first = static_cast<int32_t>(g_buffer.start_address), last = static_cast<int32_t>(g_buffer.end_address);
    const int32_t top = std::min(r.type->word_count, static_cast<int32_t>(SOCKET_WORDS)) - 1;
    if (last < first || first > top) {   // no word: the walks end at once
        r.first = 1;
        r.last = 0;
        return;
    }
    r.first = static_cast<uint32_t>(std::max(first, 0));
    r.last = static_cast<uint32_t>(std::min(last, top));
}
}  // namespace

ScreenRun::ScreenRun() : run(selected_type(), SCREEN_POLICY, &observer) { set_range(run.record); }

bool run_begin(ScreenRun& s, BufferAccess mode, const char* progress) {
    clear_region(13, 41, 22, 78);
    card_write(REG_STATUS, 0, STATUS_NONE);
    signal_set_stop_hook(stop_hook);
    engine_power_up(s.run, s.run.type.vcc_code);
    if (!buffer_open(mode)) {
        error_message(42, 14, "File open error !");
        con_textattr(ATTR_PANEL);
        pause_ms(1000);
        run_end(s);
        return false;
    }
    con_textattr(ATTR_BUSY);
    con_write_at(42, 14, progress);
    counter_show(static_cast<int32_t>(g_buffer.start_address));
    // The run reads no keys; the terminal must show what it is doing from the start.
    con_present();
    return true;
}

std::vector<uint8_t> run_image(const RunRecord& r) {
    std::vector<uint8_t> image(r.first, 0);
    for (int64_t a = r.first; a <= r.last; ++a) {
        uint8_t byte = 0;
        if (!buffer_get(static_cast<uint32_t>(a), byte)) break;
        image.push_back(byte);
    }
    return image;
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

void run_end(ScreenRun& s) {
    engine_power_down(s.run);
    signal_set_stop_hook(nullptr);
}

void run_exit_on_fault(const EngineRun& run, const char* doing) {
    if (run.record.stop != RunStop::fault) return;
    signal_set_stop_hook(nullptr);
    char at[64];
    std::snprintf(at, sizeof at, "%s run ended at word %03X by a fault of the card: ", doing,
                  static_cast<unsigned>(run.record.word));
    program_exit_note(at + run.record.fault + "; the socket is powered down");
    program_exit(1);
}
