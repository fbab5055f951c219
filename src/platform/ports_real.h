// The real I/O ports of an x86 Linux PC, through ioperm: every port the card can have at
// any of its sixteen bases (0x200-0x2F2, so the base can change at run time without asking
// again) and the timer ports 0x42, 0x43, 0x61.
#pragma once
#include <string>

#include "platform/ports.h"

// nullptr with one plain line in error when the ports cannot be had (no permission, not x86).
PortBackend* ports_real_open(std::string& error);
