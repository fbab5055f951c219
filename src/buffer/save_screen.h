// The save screen (main menu key 3).
#pragma once

void save_screen();
