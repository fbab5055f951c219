#include "app/main_program.h"
#include "app/state_reset.h"
#include "ui/panels.h"

void app_reset() { g_app = AppState{}; }

void reset_all_state() {
    ui_reset();
    app_reset();
    card_reset();
    device_reset();
    buffer_reset();
    edit_reset();
}
