// Every subsystem's program-wide state back to its start value, for tests and the soak.
// Each subsystem declares its own reset beside its state; this one calls them all.
#pragma once

void reset_all_state();
