// The settings file: the I/O base address and the selection, kept from one run to the next
// in bprom.DAT in the current directory.
#pragma once
#include <string>

std::string settings_file_name();   // the program's name with ".DAT"
void settings_read();
// "" when written; otherwise one line that says why not (the file is skipped, as before).
std::string settings_write();
