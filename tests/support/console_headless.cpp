/*
 * Feeds scripted key codes to the console and reads its cells and cursor back.
 */
#include "support/console_headless.h"

int HeadlessConsole::next_code(bool wait) {
    while (script.empty() && !on_empty.empty() && wait) {
        // Taken off the queue before it runs, so a step may queue further steps.
        auto step = std::move(on_empty.front());
        on_empty.pop_front();
        step();
    }
    if (!wait) {
        // A successful poll falls through and takes its code off the script.
        if (script.empty() || hits_allowed == 0) return -1;
        if (hits_allowed > 0) --hits_allowed;
    }
    if (script.empty()) throw ScriptEnded();
    int c = script.front();
    script.pop_front();
    return c;
}

std::string screen_row(int row) { return screen_text(1, row, SCREEN_COLS); }

std::string screen_text(int col, int row, int len) {
    std::string s;
    // Stops at the right edge: column 79 with len 5 gives two characters.
    for (int x = col; x < col + len && x <= SCREEN_COLS; ++x) s.push_back(static_cast<char>(con_cell(x - 1, row - 1).ch));
    return s;
}

uint8_t screen_attr(int col, int row) { return con_cell(col - 1, row - 1).attr; }
int cursor_col() { return g_console.cur_x + 1; }
int cursor_row() { return g_console.cur_y + 1; }
