// The command monitor (main menu keys 4 and 7).
#pragma once
#include <cstdint>

struct MonitorState {
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFFu;
    uint32_t value = 0xFFFFFFFFu;
};
extern MonitorState g_monitor;
void edit_reset();

void command_monitor();
