// The fixture's reset for the layers this folder's tests reach.
#include "support/fixture.h"

#include "support/layer_resets.h"

void reset_layer_state() { reset_through_cli(); }
