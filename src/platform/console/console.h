// The console room of the platform: the PC text screen and keyboard on a terminal. The screen
// model and its operations, the terminal backend on ncursesw with its key decoder, key names
// (keys.h), CP437 and the check that the terminal can carry the screens. It uses the process
// and pc rooms below it (signals, the shutdown step that gives the terminal back).
//
// The PC text console: an 80 x 25 screen of CP437 cells with a cursor, a current
// attribute and a text window, and the keyboard. System code draws and reads keys only
// through these functions; a backend (terminal or headless) shows the cells and brings keys.
#pragma once
#include <cstdint>
#include <string>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// The screen model. Coordinates here are 0-based absolute; the functions below take
// 1-based window-relative positions as the PC console does.
struct ConsoleState {
    Cell cells[SCREEN_ROWS][SCREEN_COLS];
    int cur_x = 0, cur_y = 0;               // absolute, 0-based
    uint8_t attr = 0x07;
    int win_left = 1, win_top = 1, win_right = SCREEN_COLS, win_bottom = SCREEN_ROWS;  // 1-based inclusive
    uint64_t generation = 0;                // bumped on every change, so backends can skip idle presents
};
extern ConsoleState g_console;

// What shows the screen and delivers keys.
class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Next PC key code: 1..255 for a plain key, or 0 followed (on the next call) by the scan
    // code of an extended key. With wait false, returns -1 when no code is waiting.
    virtual int next_code(bool wait) = 0;
    // Take in the keys the operator typed meanwhile, so each keeps the time it came (called
    // from long waits, while the program reads no keys).
    virtual void collect_input() {}
    // Bring the visible screen up to date with g_console.
    virtual void present() = 0;
    virtual void bell() = 0;
    // Release the terminal (before the command interpreter) and take it back (after),
    // repainting every cell.
    virtual void suspend() {}
    virtual void resume() {}
    // Restore the terminal for good (exit, signals). Must be safe to call twice.
    virtual void shutdown() {}
};

void console_install(ConsoleBackend* backend);   // not owned
ConsoleBackend* console_backend();
void console_reset();                            // blank screen, attr 0x07, full window, cursor home

// Text window, 1-based inclusive, in screen coordinates.
void con_window(int left, int top, int right, int bottom);
void con_clrscr();               // clear the window in the current attribute; cursor to its (1,1)
void con_clreol();               // clear from the cursor to the end of the window row
void con_gotoxy(int x, int y);   // window-relative, 1-based
int con_wherex();                // window-relative, 1-based
int con_wherey();
void con_textattr(uint8_t attr);
uint8_t con_getattr();

void con_putch(int c);                        // teletype rules: CR, LF, BEL, scrolling
void con_puts(const std::string& text);       // plain text, never a format
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_write_at(int x, int y, const std::string& text);   // gotoxy then puts
void con_putglyph(int c);                     // store the byte as a glyph at the cursor, even a control code
void con_put_cell(int x, int y, int c);       // 1-based screen position, current attribute, cursor unmoved

// Standard output: goes through the same screen, as under DOS.
void stdout_write(const std::string& text);
void stdout_putch(int c);

int con_getch();                 // one code without echo; 0 then scan code for extended keys
bool con_kbhit();                // a code is waiting

void con_present();              // push the screen to the backend now
void con_idle();                 // called from long waits: takes keys in, presents now and then
void con_suspend();
void con_resume();

// Read a cell (0-based absolute), for backends and tests.
inline const Cell& con_cell(int col, int row) { return g_console.cells[row][col]; }
