// The read and verify operations (main menu keys R and V), on the run engine with the screens'
// policy.
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "device/device_run.h"
#include "platform/console/console.h"
#include "ui/colours.h"
#include "ui/frames.h"

namespace {
const char* const READ_PROGRESS = "Reading now... ";
const char* const VERIFY_PROGRESS = "Verifying now... ";

void read_run(ScreenRun& s) {
    buffer_checksum_clear();
    s.observer.store_reads = true;
    uint8_t words[SOCKET_WORDS];
    engine_read_pass(s.run, words);
    run_exit_on_fault(s.run, "read");
    bool stored = s.run.record.stop != RunStop::observer;
    if (stored) counter_show(static_cast<int32_t>(g_buffer.end_address));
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

void verify_run(ScreenRun& s) {
    // Past the end of a short backing file there is no byte: that is a difference.
    const std::vector<uint8_t> image = run_image(s.run.record);
    LevelPass pass;
    pass.vcc_code = s.run.type.vcc_code;
    engine_verify_pass(s.run, image, pass);
    run_exit_on_fault(s.run, "verify");
    buffer_close();
    run_progress_done(VERIFY_PROGRESS);
    if (s.run.record.first_difference >= 0) {
        run_result_error(" VERIFY ERROR !", s.run.record.first_difference);
        return;
    }
    counter_show(static_cast<int32_t>(g_buffer.end_address));
    ok_mark();
    card_write(REG_STATUS, 0, STATUS_PASSED);
}

// The frame both share: panel, prompt, and one run per start key until the operator leaves.
void read_verify(const char* title, const char* prompt, BufferAccess mode, const char* progress,
                 void (*run)(ScreenRun&)) {
    run_panel(title);
    while (run_prompt(prompt, true)) {
        ScreenRun s;
        if (!run_begin(s, mode, progress)) return;
        run(s);
        run_end(s);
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
