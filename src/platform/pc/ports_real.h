// The real I/O ports of an x86 Linux PC, through ioperm: every port the card can have at
// any of its sixteen bases (0x200-0x2F2, so the base can change at run time without asking
// again) and the timer ports 0x42, 0x43, 0x61.
#pragma once
#include <string>

#include "platform/pc/ports.h"

// nullptr with one plain line in error when the ports cannot be had (no permission, not x86).
PortBackend* ports_real_open(std::string& error);

// ioperm permissions survive fork and exec. A child process gives back every range this
// process was granted; async-signal-safe, for use between fork and exec. Nothing to do
// when no port was granted.
void ports_release_in_child();

// The call that grants and releases ranges (ioperm on x86). Tests put a stand-in here so
// that no real port is ever granted; nullptr puts the real one back.
using PortPermissionFn = int (*)(unsigned long from, unsigned long count, int turn_on);
void ports_set_permission_function(PortPermissionFn fn);
// Forgets the ranges granted (test reset); releases nothing.
void ports_forget_grants();
