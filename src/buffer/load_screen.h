// The load screen with its file browser (main menu key 2).
#pragma once
#include <cstdint>
#include <string>

#include "ui/screen_state.h"

struct LoadState {
    std::string browse_directory;   // set from the start directory at start-up
    std::string file_mask = "*.*";
};
extern ScreenState<LoadState> g_load;
// Where the file list starts (the start directory, at start-up).
void load_set_browse_directory(const std::string& directory);

// One entry of the file list.
struct DirEntry {
    char name[13] = {};
    int32_t size = 0;
    uint8_t attribute = 0;
    uint16_t date = 0;
};

void load_screen();

// An address typed on the load and save screens: decimal, leading blanks skipped, an
// optional sign, digits up to the first other character; taken modulo 65536 as a signed
// 16-bit number and widened with its sign.
uint32_t decimal_address(const char* text);
