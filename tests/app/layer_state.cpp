// The fixture's reset for the layers this folder's tests reach.
#include "support/fixture.h"

#include "app/state_reset.h"

void reset_layer_state() { reset_all_state(); }
