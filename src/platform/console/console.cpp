/*
 * Keeps the text screen in memory and passes keys from the installed backend to the program.
 * Formatted and plain text runs byte by byte through con_putch, which moves the cursor, rings the
 * bell or stores a cell in g_console; nothing reaches the terminal until the backend presents.
 * Reading and polling for keys also trigger presents, so a program that waits for input shows its
 * latest screen. Without a backend the screen model still works, but there is no display or bell.
 */
#include "platform/console/console.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/console/keys.h"
#include "platform/process/program_exit.h"

ConsoleState g_console;

namespace {

ConsoleBackend* backend = nullptr;
int pending_scan = -1;   // a code taken by con_kbhit's peek, not yet read
std::chrono::steady_clock::time_point last_present;

void touch() { ++g_console.generation; }

void scroll_window_up() {
    auto& c = g_console;
    // Window edges are 1-based and rows 0-based: with the full window, rows 0 to 23 take the row
    // below, then row 24 is blanked.
    for (int y = c.win_top - 1; y < c.win_bottom - 1; ++y)
        for (int x = c.win_left - 1; x < c.win_right; ++x) c.cells[y][x] = c.cells[y + 1][x];
    for (int x = c.win_left - 1; x < c.win_right; ++x) c.cells[c.win_bottom - 1][x] = Cell{' ', c.attr};
    touch();
}

void line_feed() {
    auto& c = g_console;
    if (c.cur_y >= c.win_bottom - 1)
        scroll_window_up();
    else
        ++c.cur_y;
}

void put_glyph(uint8_t ch) {
    auto& c = g_console;
    c.cells[c.cur_y][c.cur_x] = Cell{ch, c.attr};
    touch();
    // The wrap comes at once, not with the next character: a glyph in the window's bottom right
    // cell scrolls the window.
    if (++c.cur_x > c.win_right - 1) {
        c.cur_x = c.win_left - 1;
        line_feed();
    }
}

// The terminal given back before the process ends, however it ends.
void shutdown_backend() {
    if (backend) backend->shutdown();
}

}  // namespace

void console_install(ConsoleBackend* b) {
    backend = b;
    pending_scan = -1;
    program_exit_add_shutdown(shutdown_backend);
}

ConsoleBackend* console_backend() { return backend; }

void console_reset() {
    g_console = ConsoleState{};
    pending_scan = -1;
}

void con_window(int left, int top, int right, int bottom) {
    // A bad rectangle is ignored whole, since the loops here index cells by these edges without
    // checking again.
    if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS || left > right || top > bottom) return;
    auto& c = g_console;
    c.win_left = left;
    c.win_top = top;
    c.win_right = right;
    c.win_bottom = bottom;
    c.cur_x = left - 1;
    c.cur_y = top - 1;
}

void con_clrscr() {
    auto& c = g_console;
    for (int y = c.win_top - 1; y < c.win_bottom; ++y)
        for (int x = c.win_left - 1; x < c.win_right; ++x) c.cells[y][x] = Cell{' ', c.attr};
    c.cur_x = c.win_left - 1;
    c.cur_y = c.win_top - 1;
    touch();
}

void con_clreol() {
    auto& c = g_console;
    for (int x = c.cur_x; x < c.win_right; ++x) c.cells[c.cur_y][x] = Cell{' ', c.attr};
    touch();
}

void con_gotoxy(int x, int y) {
    auto& c = g_console;
    // With win_left 10, x = 3 gives 10 - 1 + 3 - 1 = 11, the 0-based column; con_wherex turns 11
    // back into 3.
    int ax = c.win_left - 1 + x - 1, ay = c.win_top - 1 + y - 1;
    if (x < 1 || y < 1 || ax > c.win_right - 1 || ay > c.win_bottom - 1) return;
    c.cur_x = ax;
    c.cur_y = ay;
    touch();
}

int con_wherex() { return g_console.cur_x - (g_console.win_left - 1) + 1; }
int con_wherey() { return g_console.cur_y - (g_console.win_top - 1) + 1; }
void con_textattr(uint8_t attr) { g_console.attr = attr; }
uint8_t con_getattr() { return g_console.attr; }

void con_putch(int ch) {
    auto& c = g_console;
    switch (ch & 0xFF) {
    case '\r': c.cur_x = c.win_left - 1; touch(); break;
    // A line feed keeps the column; a caller that wants column 1 sends a carriage return too.
    case '\n': line_feed(); touch(); break;
    case key::BELL:
        if (backend) backend->bell();
        break;
    default: put_glyph(static_cast<uint8_t>(ch)); break;
    }
}

void con_puts(const std::string& text) {
    for (unsigned char ch : text) con_putch(ch);
}

void con_printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    // n leaves out the closing null: 255 characters fit in small, 256 go to the heap buffer.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(ap2);
        con_puts(std::string(small, static_cast<size_t>(n)));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    va_end(ap2);
    con_puts(std::string(big.data(), static_cast<size_t>(n)));
}

void con_write_at(int x, int y, const std::string& text) {
    con_gotoxy(x, y);
    con_puts(text);
}

void con_putglyph(int c) { put_glyph(static_cast<uint8_t>(c)); }

void con_put_cell(int x, int y, int c) {
    if (x < 1 || y < 1 || x > SCREEN_COLS || y > SCREEN_ROWS) return;
    g_console.cells[y - 1][x - 1] = Cell{static_cast<uint8_t>(c), g_console.attr};
    touch();
}

// Standard output is a text-mode stream: a line feed goes out as CR LF, so the next line
// starts at column 1 (what the DOS shell's prompt relies on).
void stdout_putch(int c) {
    if ((c & 0xFF) == '\n') con_putch('\r');
    con_putch(c);
}
void stdout_write(const std::string& text) {
    for (unsigned char ch : text) stdout_putch(ch);
}

int con_getch() {
    // The test is >= 0 because 0 is a real code, the first half of an extended key.
    if (pending_scan >= 0) {
        int code = pending_scan;
        pending_scan = -1;
        return code;
    }
    if (!backend) return key::ESC;
    // Present before blocking, so the operator sees what the key will answer.
    backend->present();
    last_present = std::chrono::steady_clock::now();
    return backend->next_code(true);
}

bool con_kbhit() {
    // Repeated polls keep the same code until con_getch takes it.
    if (pending_scan >= 0) return true;
    if (!backend) return false;
    con_idle();
    int code = backend->next_code(false);
    if (code < 0) return false;
    pending_scan = code;
    return true;
}

void con_present() {
    if (backend) backend->present();
    last_present = std::chrono::steady_clock::now();
}

void con_idle() {
    if (!backend) return;
    backend->collect_input();
    auto now = std::chrono::steady_clock::now();
    // Keys are collected on every call, but presents are held to one per 30 ms so tight polling
    // loops don't flood the terminal.
    if (now - last_present >= std::chrono::milliseconds(30)) {
        backend->present();
        last_present = now;
    }
}

void con_suspend() {
    if (backend) backend->suspend();
}

void con_resume() {
    if (backend) backend->resume();
    // A new generation keeps a backend that compares it from skipping the repaint.
    touch();
}
