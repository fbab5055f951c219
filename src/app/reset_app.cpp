#include "app/main_program.h"
#include "app/state_reset.h"
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "edit/monitor.h"
#include "ui/panels.h"

void app_reset() { g_app.reset(); }

void reset_all_state() {
    ui_reset();
    app_reset();
    card_reset();
    device_reset();
    buffer_reset();
    edit_reset();
}
