// The settings file, bprom.DAT in the current directory: the card's I/O base address and the
// selection, one number a line. Its reading rules live here, below the main program that
// reads it at start and writes it on Q and the command line that only reads it.
#pragma once
#include <cstdint>
#include <string>

#include "card/card_registers.h"

std::string settings_file_name();   // the program's name with ".DAT"

struct SettingsValues {
    uint16_t io_base = IO_BASE_DEFAULT;
    int16_t manufacturer_index = 0;
    int16_t type_index = 0;
};

// The values of the settings file at dos_path: the defaults where the file or a line is
// missing or a line holds no number; a first line out of range gives the default base. The
// indexes get no range test (the selection corrects itself where it is used).
SettingsValues settings_file_read(const std::string& dos_path);
