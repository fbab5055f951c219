// Reading one key with its extended code, so that no screen reads the second code itself.
#pragma once
#include "platform/console/keys.h"

struct Key {
    int code = 0;   // the first code; key::EXTENDED for an extended key
    int scan = 0;   // the scan code of an extended key; 0 for a plain key
    bool extended() const { return code == key::EXTENDED; }
};

// One key without echo; an extended key is read whole. Each screen decides what an
// extended key means to it.
Key read_key();
