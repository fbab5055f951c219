// Each layer's state and the state of the layers it uses back to their start, for a test
// folder's reset_layer_state. Inline, so that a folder's binary needs only the layers it calls
// for: the layers use each other as the build links them (CMakeLists.txt), not in a chain.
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
    reset_through_ui();
    buffer_reset();
}
inline void reset_through_device() {
    reset_through_card();
    buffer_reset();
    device_reset();
}
inline void reset_through_edit() {
    reset_through_buffer();
    edit_reset();
}
// The command line stands on device/, card/ and buffer/, never on edit/.
inline void reset_through_cli() { reset_through_device(); }
