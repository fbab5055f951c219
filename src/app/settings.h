// The settings file: the I/O base address and the selection, kept from one run to the next
// in bprom.DAT in the current directory (its reading rules: device/settings_file.h).
#pragma once
#include <string>

#include "device/settings_file.h"

void settings_read();
// "" when written; otherwise one line that says why not (the file is skipped, as before).
std::string settings_write();
