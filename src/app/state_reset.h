// Every subsystem's program-wide state back to its start value, for tests and the soak.
#pragma once

void app_reset();
void card_reset();
void device_reset();
void buffer_reset();
void edit_reset();
void reset_all_state();   // all of the above, in that order
