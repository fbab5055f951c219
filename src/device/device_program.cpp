// The program operation (main menu key P): every 1 bit of the buffer's low nibbles is blown
// by the same fixed pulse train, on the run engine with the screens' policy.
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "device/device_run.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"

namespace {
const char* const PROGRESS = "Programming now... ";
}  // namespace

void device_program() {
    run_panel("   PROGRAM :");
    while (run_prompt("Ready to program (Y/<CR>)? ", false)) {
        ScreenRun s;
        if (!run_begin(s, BufferAccess::read, PROGRESS)) return;
        // A file-backed buffer whose file ends early holds no byte for the rest of the range:
        // nothing may be driven for those addresses, so the run stops there.
        const std::vector<uint8_t> image = run_image(s.run.record);
        engine_blow(s.run, image);
        run_exit_on_fault(s.run, "program");
        buffer_close();
        run_progress_done(PROGRESS);
        if (s.run.record.stop == RunStop::image_ends) {
            run_result_error(" BUFFER ENDS !", s.run.record.word);
        } else {
            counter_show(static_cast<int32_t>(g_buffer.end_address));
            stdout_putch(key::BELL);
            card_write(REG_STATUS, 0, STATUS_PASSED);
            con_puts(" OK !");
        }
        run_end(s);
    }
}
