// The program operation (main menu key P): every 1 bit of the buffer's low nibbles is blown
// by the same fixed pulse train.
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "card/timing.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "device/device_run.h"
#include "device/device_steps.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"

namespace {
const char* const PROGRESS = "Programming now... ";
}  // namespace

void device_program_nibble(uint32_t address, uint8_t data) {
    for (int k = 0; k < 4; ++k) {
        const uint8_t m = static_cast<uint8_t>(1u << k);
        con_gotoxy(63, 2);
        // Padded so that a shorter value wipes the digits of a longer one before it.
        con_printf("val:       %-3i", static_cast<int>(data));
        con_gotoxy(63, 3);
        con_printf("v:         %-3i", static_cast<int>(data & m));
        if (data & m) {
            program_pulse(selected_type(), address, m);
            run_check_fault("program", address);
        }
        delay_ms(selected_type().rest_ms);
    }
}

void device_program() {
    run_panel("   PROGRAM :");
    while (run_prompt("Ready to program (Y/<CR>)? ", false)) {
        if (!run_begin(BufferAccess::read, PROGRESS)) return;
        const int32_t first = run_first(), last = run_last();
        // A file-backed buffer whose file ends early holds no byte for the rest of the
        // range: nothing may be driven for those addresses, so the run stops there.
        int64_t missing = -1;
        for (int64_t a = first; a <= last; ++a) {
            const uint32_t address = static_cast<uint32_t>(a);
            if ((address & 0xF) == 0) counter_show(static_cast<int32_t>(address));
            uint8_t byte = 0;
            if (!buffer_get(address, byte)) {
                missing = a;
                break;
            }
            device_program_nibble(address, byte);
            run_safe_point("program", address);
        }
        buffer_close();
        run_progress_done(PROGRESS);
        if (missing >= 0) {
            run_result_error(" BUFFER ENDS !", missing);
        } else {
            counter_show(last);
            stdout_putch(key::BELL);
            card_write(REG_STATUS, 0, STATUS_PASSED);
            con_puts(" OK !");
        }
        run_end();
    }
}
