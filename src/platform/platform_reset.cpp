/*
 * Returns the platform modules to a known state by calling their own reset and setter functions in
 * turn; it holds no state itself.
 */
#include "platform/platform_reset.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/farmem.h"
#include "platform/interpreter.h"
#include "platform/program_exit.h"
#include "platform/realtime.h"
#include "platform/signals.h"

void platform_reset() {
    dos_close_all();
    dos_findclose_all();
    dos_unmount_all();
    console_reset();
    signals_reset();
    far_set_limit(-1);
    interpreter_set_program("");
    interpreter_set_search_path("");
    // Needed beside realtime_reset, which clears only its own record and leaves the clock's
    // setting alone.
    clock_spin_short_waits(0);
    clock_lengthen_next_wait_us(0);
    clock_operator_pauses(false);
    clock_set_idle_hook(nullptr, nullptr);
    program_exit_forget_notes();
    realtime_reset();
}
