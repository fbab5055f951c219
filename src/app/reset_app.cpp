#include "app/main_program.h"
#include "app/panels.h"
#include "app/state_reset.h"

void app_reset() {
    g_app = AppState{};
    g_panels = PanelState{};
}

void reset_all_state() {
    app_reset();
    card_reset();
    device_reset();
    buffer_reset();
    edit_reset();
}
