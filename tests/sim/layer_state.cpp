// The fixture's reset for the layers this folder's tests reach.
#include "support/fixture.h"

void reset_layer_state() { /* the platform's state is platform_reset's */ }
