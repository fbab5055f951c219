// Interim: replaced by the settings file work.
#include "app/settings.h"

#include "platform/dos.h"

std::string settings_file_name() { return dos_program_name() + ".DAT"; }
void settings_read() {}
void settings_write() {}
