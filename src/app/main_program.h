// The main program: start-up, the main screen, the menu loop, the DOS shell and quit.
#pragma once
#include <string>

#include "ui/screen_state.h"

struct AppState {
    std::string start_directory;
    bool reinit_pending = false;
    bool redraw_pending = false;
};
extern ScreenState<AppState> g_app;
void app_reset();

// Runs until Q; returns the exit code (0). The card-check error screen's Q ends the
// program through program_exit.
int main_program();
void main_reinitialise();
void main_full_redraw();
void dos_shell();
void main_quit();
