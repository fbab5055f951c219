// Each layer's state and the state of those below it back to their start, for a test folder's
// reset_layer_state. Inline, so that a folder's binary needs only the layers it calls for.
#pragma once
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "edit/monitor.h"
#include "ui/panels.h"

inline void reset_through_ui() { ui_reset(); }
inline void reset_through_card() {
    reset_through_ui();
    card_reset();
}
inline void reset_through_buffer() {
    reset_through_card();
    buffer_reset();
}
inline void reset_through_device() {
    reset_through_buffer();
    device_reset();
}
inline void reset_through_edit() {
    reset_through_device();
    edit_reset();
}
