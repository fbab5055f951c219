// The read and verify operations (main menu keys R and V).
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "device/device_run.h"
#include "device/device_steps.h"
#include "platform/console/console.h"
#include "ui/colours.h"
#include "ui/frames.h"

namespace {
const char* const READ_PROGRESS = "Reading now... ";
const char* const VERIFY_PROGRESS = "Verifying now... ";

void read_run() {
    const int32_t first = run_first(), last = run_last();
    buffer_checksum_clear();
    bool stored = true;
    for (int64_t a = first; a <= last; ++a) {
        const uint32_t address = static_cast<uint32_t>(a);
        if ((address & 0xF) == 0) counter_show(static_cast<int32_t>(address));
        const uint8_t w = socket_read_word(selected_type(), address);
        run_safe_point("read", address);
        buffer_checksum_add(w);
        // A backing file that takes no more bytes (disk full) must not end in " OK !".
        if (!buffer_put(address, w)) {
            stored = false;
            break;
        }
    }
    if (stored) counter_show(last);
    con_textattr(ATTR_STATUS);
    con_gotoxy(42, 8);
    con_printf("       Check Sum  :  %04X", static_cast<unsigned>(g_buffer.checksum));
    if (!buffer_close()) stored = false;
    run_progress_done(READ_PROGRESS);
    if (!stored) {
        run_result_error("File write error !");
        return;
    }
    ok_mark();
}

void verify_run() {
    const int32_t first = run_first(), last = run_last();
    int64_t failed = -1;
    for (int64_t a = first; a <= last; ++a) {
        const uint32_t address = static_cast<uint32_t>(a);
        if ((address & 0xF) == 0) counter_show(static_cast<int32_t>(address));
        uint8_t b = 0;
        // Past the end of a short backing file there is no byte: that is a difference.
        const bool held = buffer_get(address, b);
        const uint8_t w = socket_read_word(selected_type(), address);
        run_safe_point("verify", address);
        if (!held || b != w) {
            failed = a;
            break;
        }
    }
    buffer_close();
    run_progress_done(VERIFY_PROGRESS);
    if (failed >= 0) {
        run_result_error(" VERIFY ERROR !", failed);
        return;
    }
    counter_show(last);
    ok_mark();
    card_write(REG_STATUS, 0, STATUS_PASSED);
}

// The frame both share: panel, prompt, and one run per start key until the operator leaves.
void read_verify(const char* title, const char* prompt, BufferAccess mode, const char* progress, void (*run)()) {
    run_panel(title);
    while (run_prompt(prompt, true)) {
        if (!run_begin(mode, progress)) return;
        run();
        run_end();
    }
}
}  // namespace

void device_read() {
    read_verify("   READ to buffer :", "Ready to start (Y/Even/Odd/<CR>)? ", BufferAccess::rewrite, READ_PROGRESS,
                read_run);
}

void device_verify() {
    read_verify("   VERIFY with buffer :", "Ready to verify (Y/Even/Odd/<CR>)? ", BufferAccess::read, VERIFY_PROGRESS,
                verify_run);
}
