/*
 * Calls the platform modules' own resets one after another, so that a second run in the same
 * process does not inherit files, hooks or settings from the first.
 */
#include "support/platform_reset.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/dos/interpreter.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "platform/pc/realtime.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"

void platform_reset() {
    dos_close_all();
    dos_findclose_all();
    dos_unmount_all();
    console_reset();
    signals_reset();
    // -1 lifts the cap.
    far_set_limit(-1);
    interpreter_set_program("");
    interpreter_set_search_path("");
    interpreter_set_child_hooks(nullptr, nullptr);
    clock_spin_short_waits(0);
    clock_lengthen_next_wait_us(0);
    clock_operator_pauses(false);
    // A hook left registered could run during a later test's waits.
    clock_set_idle_hook(nullptr, nullptr);
    program_exit_forget_notes();
    realtime_reset();
    port_bus_clear_fault();
}
