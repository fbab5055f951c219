// The load screen with its file browser (main menu key 2).
#pragma once
#include <string>

struct LoadState {
    std::string browse_directory;   // set from the start directory at start-up
    std::string file_mask = "*.*";
};
extern LoadState g_load;

void load_screen();
