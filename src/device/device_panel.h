// What the main screen shows of the device: the device panel of the selection and the counter
// box, which the runs update as they go.
#pragma once
#include <cstdint>

// The device panel of the selection. It shows the buffer's end address and leaves the size
// to the re-initialisation, which has sized the buffer for the same selection before every
// full redraw.
void device_apply();
// The counter box's value line: " %05lX " at (72,9) in the status colours; the cursor and the
// attribute are left as they were.
void counter_show(int32_t value);
