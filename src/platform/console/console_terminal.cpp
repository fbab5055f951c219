#include "platform/console/console_terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/console/cp437.h"
#include "platform/console/key_decoder.h"
#include "platform/console/terminal_check.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"

// terminfo names every capability as a macro; this one is also a method of the backend.
#undef bell

namespace {

// DOS colour number to ANSI colour number: red and blue change places.
constexpr short ANSI_OF_DOS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr size_t MAX_PENDING = 4096;

// What to do instead, for the line that refuses a terminal.
constexpr const char* TERMINAL_NEEDED =
    "the screens need a terminal with cursor addressing "
    "(for scripts: bprom read|program|verify|blank|check, see bprom --help)";

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}
uint64_t (*now_ms)() = monotonic_ms;

// Curses draws wide characters only in a UTF-8 locale: take the environment's, and C.UTF-8
// when it names no UTF-8 character set. Only the character type: numbers keep the C form.
void choose_locale() {
    const char* got = std::setlocale(LC_CTYPE, "");
    if (got && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
}

FILE* tputs_target = nullptr;
int tputs_putc(int c) { return std::fputc(c, tputs_target); }

// What a crash writes to give the terminal back, made while the screens start: a fault handler
// may call neither curses nor stdio. CAN first ends an escape sequence the crash cut short.
struct CrashRestore {
    char bytes[256];
    size_t size = 0;
    int out_fd = -1, tio_fd = -1;
    termios tio{};
} crash;
int crash_putc(int c) {
    if (crash.size < sizeof crash.bytes) crash.bytes[crash.size++] = static_cast<char>(c);
    return c;
}
void restore_after_crash() {
    if (crash.out_fd >= 0) {
        [[maybe_unused]] ssize_t n = write(crash.out_fd, crash.bytes, crash.size);
    }
    if (crash.tio_fd >= 0) tcsetattr(crash.tio_fd, TCSANOW, &crash.tio);
}

// What a direct present gathers before it goes out in one write.
std::string* direct_target = nullptr;
int direct_putc(int c) {
    direct_target->push_back(static_cast<char>(c));
    return c;
}

// The direct present takes a handful of changed cells in a few short spans; anything more
// is a curses update, whose own optimisation pays off there.
constexpr int DIRECT_MAX_CELLS = 24;
constexpr int DIRECT_MAX_SPANS = 4;
constexpr int DIRECT_MERGE_GAP = 3;   // unchanged cells sent again rather than a cursor move

bool plain_ascii(uint8_t ch) { return ch >= 0x20 && ch <= 0x7E; }

class TerminalConsole;
TerminalConsole* live_console = nullptr;
void shutdown_at_exit();

class TerminalConsole : public ConsoleBackend {
public:
    ~TerminalConsole() override;
    bool open(FILE* out, FILE* in, const char* term, int esc_delay_ms);
    int next_code(bool wait) override;
    void collect_input() override;
    void present() override;
    void bell() override;
    void suspend() override;
    void resume() override;
    void shutdown() override;

private:
    void set_up_colours();
    short pair_of(uint8_t attr) const;
    attr_t attrs_of(uint8_t attr) const;
    void draw_cell(int row, int col, const Cell& cell);
    bool present_directly();
    bool check_size(bool force);
    void show_size_message();
    void write_plain_screen();
    bool take_bytes();
    void drop_input();
    void prepare_crash_restore();
    // The terminal is gone: end as on SIGHUP. Only from inside the stop hook does the
    // checkpoint come back; end then all the same rather than read a dead terminal again.
    [[noreturn]] void lost() {
        signal_terminal_lost();
        program_exit(128 + SIGHUP);
    }

    SCREEN* screen_ = nullptr;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    int in_fd_ = -1, out_fd_ = -1;
    termios saved_tio_{};
    int tio_fd_ = -1;   // the descriptor whose modes were saved, or -1
    bool active_ = false, closed_ = false, suspended_ = false;

    Cell shown_[SCREEN_ROWS][SCREEN_COLS];
    bool shown_valid_ = false;
    int rows_ = 0, cols_ = 0;
    bool small_ = false, message_shown_ = false;

    bool colours_ = false, sixteen_ = false, pair_zero_swap_ = false;
    bool direct_ok_ = false;              // the terminal takes the direct present
    int cursor_row_ = -1, cursor_col_ = -1;   // where the last present left the terminal's cursor

    std::string inbuf_;
    std::vector<uint64_t> arrived_;   // when each byte of inbuf_ came, in ms
    int queued_ = -1;   // scan code of an extended key, given on the next call
    int esc_delay_ = ESC_DELAY_DEFAULT_MS;
};

bool TerminalConsole::open(FILE* out, FILE* in, const char* term, int esc_delay_ms) {
    signals_install();   // before curses, so it leaves SIGWINCH and the termination signals to us
    choose_locale();
    out_ = out;
    in_ = in;
    in_fd_ = fileno(in);
    out_fd_ = fileno(out);
    for (int fd : {in_fd_, out_fd_}) {
        if (fd >= 0 && isatty(fd) && tcgetattr(fd, &saved_tio_) == 0) {
            tio_fd_ = fd;
            break;
        }
    }
    screen_ = newterm(term, out, in);
    if (!screen_) return false;
    set_term(screen_);
    active_ = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);   // the key decoder reads the raw bytes
    meta(stdscr, TRUE);
    typeahead(-1);           // input is ours: curses must not peek at it and cut updates short
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    curs_set(1);
    set_up_colours();
    // Moving the cursor with colours set must be safe (msgr), and it must be addressable.
    direct_ok_ = terminfo_string("cup") && tigetflag("msgr") > 0;
    esc_delay_ = esc_delay_ms;
    check_size(true);
    live_console = this;
    std::atexit(shutdown_at_exit);
    prepare_crash_restore();
    return true;
}

// What endwin and the saved modes would give back: attributes, colours, the cursor, the
// screen the terminal had before.
void TerminalConsole::prepare_crash_restore() {
    crash.size = 0;
    crash_putc(0x18);
    for (const char* name : {"sgr0", "op", "cnorm", "rmcup"})
        if (const char* cap = terminfo_string(name)) tputs(cap, 1, crash_putc);
    crash.out_fd = out_fd_;
    crash.tio_fd = tio_fd_;
    crash.tio = saved_tio_;
    signal_set_crash_restore(restore_after_crash);
}

void TerminalConsole::set_up_colours() {
    colours_ = sixteen_ = pair_zero_swap_ = false;
    if (!has_colors() || start_color() == ERR) return;
    // Curses puts the terminal back to pair 0 after every update; as the terminal's own
    // default that costs one short reset instead of two colour changes.
    use_default_colors();
    sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 128;
    colours_ = sixteen_ || (COLORS >= 8 && COLOR_PAIRS >= 64);
    if (!colours_) return;
    const int fgs = sixteen_ ? 16 : 8;
    const int needed = fgs * 8;
    // Pair 0 cannot be set; when the terminal has no spare pair, light grey on black takes
    // pair 0 (the terminal's default colours, usually just that) and black on black takes
    // its place.
    pair_zero_swap_ = COLOR_PAIRS <= needed;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fgs; ++fg) {
            const uint8_t attr = static_cast<uint8_t>(bg << 4 | fg);
            const short pair = pair_of(attr);
            if (pair == 0) continue;
            const short f = static_cast<short>(ANSI_OF_DOS[fg & 7] + (fg & 8));
            init_pair(pair, f, ANSI_OF_DOS[bg]);
        }
}

short TerminalConsole::pair_of(uint8_t attr) const {
    if (!colours_) return 0;
    int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    if (!sixteen_) fg &= 7;
    const int idx = bg * (sixteen_ ? 16 : 8) + fg;
    if (!pair_zero_swap_) return static_cast<short>(idx + 1);
    if (idx == 7) return 0;
    if (idx == 0) return 7;
    return static_cast<short>(idx);
}

attr_t TerminalConsole::attrs_of(uint8_t attr) const {
    attr_t a = A_NORMAL;
    if (attr & 0x80) a |= A_BLINK;
    const bool bright = attr & 0x08;
    if (colours_) {
        if (bright && !sixteen_) a |= A_BOLD;
    } else {
        if (attr & 0x70) a |= A_REVERSE;
        if (bright) a |= A_BOLD;
    }
    return a;
}

void TerminalConsole::draw_cell(int row, int col, const Cell& cell) {
    wchar_t wc[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), 0};
    // A glyph the terminal's locale takes as wide or unprintable would shift the row.
    if (wcwidth(wc[0]) != 1) wc[0] = L'?';
    cchar_t cc;
    setcchar(&cc, wc, attrs_of(cell.attr), pair_of(cell.attr), nullptr);
    mvwadd_wch(stdscr, row, col, &cc);   // ERR at the bottom-right cell only means the cursor could not move on
}

// Takes a new size into effect. Returns true when the screen must be drawn anew.
bool TerminalConsole::check_size(bool force) {
    const bool signalled = signal_take_resize();
    if (!signalled && !force) return false;
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    if (!force && LINES == rows_ && COLS == cols_) return false;
    rows_ = LINES;
    cols_ = COLS;
    const bool was_small = small_;
    small_ = rows_ < SCREEN_ROWS || cols_ < SCREEN_COLS;
    if (was_small && !small_) {
        // Keys typed while the screen could not be shown are dropped, also those not read
        // yet. (A scan code already owed to the program stays: it is half of a key given.)
        if (isatty(in_fd_)) tcflush(in_fd_, TCIFLUSH);
        drop_input();
    }
    shown_valid_ = false;
    cursor_row_ = cursor_col_ = -1;
    message_shown_ = false;
    werase(stdscr);
    clearok(curscr, TRUE);
    return true;
}

void TerminalConsole::show_size_message() {
    if (message_shown_) return;
    message_shown_ = true;
    char text[96];
    std::snprintf(text, sizeof text, "bprom needs a terminal of at least %d x %d (this one is %d x %d)", SCREEN_COLS,
                  SCREEN_ROWS, cols_, rows_);
    // A narrow terminal gets the short form, so the size it needs is never cut off.
    if (static_cast<int>(std::strlen(text)) > cols_)
        std::snprintf(text, sizeof text, "needs %d x %d, is %d x %d", SCREEN_COLS, SCREEN_ROWS, cols_, rows_);
    const int len = static_cast<int>(std::strlen(text));
    const int x = len < cols_ ? (cols_ - len) / 2 : 0;
    wattrset(stdscr, A_NORMAL);
    werase(stdscr);
    mvwaddnstr(stdscr, rows_ / 2, x, text, cols_ - x);
    wrefresh(stdscr);
}

void TerminalConsole::present() {
    if (!active_ || suspended_ || closed_) return;
    set_term(screen_);
    check_size(false);
    if (small_) {
        show_size_message();
        return;
    }
    if (present_directly()) return;
    for (int r = 0; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const Cell& cell = g_console.cells[r][c];
            Cell& seen = shown_[r][c];
            if (shown_valid_ && cell.ch == seen.ch && cell.attr == seen.attr) continue;
            draw_cell(r, c, cell);
            seen = cell;
        }
    shown_valid_ = true;
    wmove(stdscr, g_console.cur_y, g_console.cur_x);
    wrefresh(stdscr);
    cursor_row_ = g_console.cur_y;
    cursor_col_ = g_console.cur_x;
}

// A few changed cells, with the console's cursor where the last present left the terminal's,
// are written straight to the terminal in its terminfo strings instead of as a curses update:
// curses ends every update by setting the attributes back to normal, which for the counter's
// one changed digit costs more than the digit, its colours and both cursor moves together.
// Here the attributes stay as the last cell had them. Curses is kept in step, so that its next
// update starts from the truth: vid_puts, its own writer of attributes, records them, and the
// cells go into curscr, its picture of what the terminal shows (and into stdscr as ever).
bool TerminalConsole::present_directly() {
    if (!direct_ok_ || !shown_valid_ || g_console.cur_y != cursor_row_ || g_console.cur_x != cursor_col_) return false;
    struct Span {
        int row, first, last;
    };
    Span spans[DIRECT_MAX_SPANS];
    int count = 0, cells = 0;
    for (int r = 0; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const Cell& cell = g_console.cells[r][c];
            const Cell& seen = shown_[r][c];
            if (cell.ch == seen.ch && cell.attr == seen.attr) continue;
            // Only plain characters, and never the last cell, where writing may scroll.
            if (!plain_ascii(cell.ch) || (r == SCREEN_ROWS - 1 && c == SCREEN_COLS - 1) || ++cells > DIRECT_MAX_CELLS)
                return false;
            if (count > 0 && spans[count - 1].row == r && c - spans[count - 1].last <= DIRECT_MERGE_GAP + 1) {
                bool plain_gap = true;
                for (int g = spans[count - 1].last + 1; g < c; ++g) plain_gap = plain_gap && plain_ascii(shown_[r][g].ch);
                if (plain_gap) {
                    spans[count - 1].last = c;
                    continue;
                }
            }
            if (count == DIRECT_MAX_SPANS) return false;
            spans[count++] = {r, c, c};
        }
    if (count == 0) return true;   // nothing changed, and the cursor stands where it stood

    std::string out;
    direct_target = &out;
    const char* cup = terminfo_string("cup");
    for (int i = 0; i < count; ++i) {
        tputs(tiparm(cup, spans[i].row, spans[i].first), 1, direct_putc);
        for (int c = spans[i].first; c <= spans[i].last; ++c) {
            const Cell& cell = g_console.cells[spans[i].row][c];
            const short pair = pair_of(cell.attr);
            vid_puts(attrs_of(cell.attr) | COLOR_PAIR(pair), pair, nullptr, direct_putc);
            out.push_back(static_cast<char>(cell.ch));
        }
    }
    tputs(tiparm(cup, cursor_row_, cursor_col_), 1, direct_putc);
    direct_target = nullptr;
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);

    for (int i = 0; i < count; ++i) {
        const Span& sp = spans[i];
        for (int c = sp.first; c <= sp.last; ++c) {
            draw_cell(sp.row, c, g_console.cells[sp.row][c]);
            shown_[sp.row][c] = g_console.cells[sp.row][c];
        }
        copywin(stdscr, curscr, sp.row, sp.first, sp.row, sp.first, sp.row, sp.last, FALSE);
    }
    wmove(stdscr, cursor_row_, cursor_col_);
    return true;
}

void TerminalConsole::bell() {
    if (!active_ || suspended_ || closed_) return;
    present();   // what was written before the bell shows before it rings
    set_term(screen_);
    beep();
}

int TerminalConsole::next_code(bool wait) {
    if (queued_ >= 0) {
        const int code = queued_;
        queued_ = -1;
        return code;
    }
    for (;;) {
        signal_checkpoint();
        if (check_size(false)) present();   // a grown terminal gets its screen back at once
        uint64_t wait_ms = 0;
        while (!inbuf_.empty()) {
            TimedDecode d = decode_timed_key(inbuf_, arrived_, now_ms(), static_cast<uint64_t>(esc_delay_));
            // A "sequence" that never ends is noise: once it fills the buffer, drop it.
            if (d.key.consumed == 0 && inbuf_.size() >= MAX_PENDING) d.key = decode_key(inbuf_, true);
            if (d.key.consumed == 0) {
                wait_ms = d.wait_ms;
                break;
            }
            inbuf_.erase(0, d.key.consumed);
            arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(d.key.consumed));
            // While the screen cannot be shown, keys are dropped: the operator cannot see
            // what a key would act on.
            if (d.key.count == 0 || small_) continue;
            if (d.key.count == 2) queued_ = d.key.codes[1];
            return d.key.codes[0];
        }
        // The start of a sequence still inside its delay is waited out even by a poll for a
        // waiting key (at most the ESC delay): a lone Esc is a key as soon as it is one.
        int timeout = wait ? -1 : 0;
        if (!inbuf_.empty()) timeout = static_cast<int>(std::min<uint64_t>(wait_ms, 60000));
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        const int nfds = fds[1].fd >= 0 ? 2 : 1;
        const int n = poll(fds, nfds, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            lost();
        }
        if (nfds == 2 && (fds[1].revents & POLLIN)) signal_drain_wake();
        if (fds[0].revents & POLLNVAL) lost();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (take_bytes()) continue;
            if (errno == EINTR || errno == EAGAIN) continue;
            lost();   // end of input or EIO
        }
        if (n == 0 && !wait && inbuf_.empty()) return -1;
    }
}

// Reads what the terminal has sent, each byte stamped with the time it was taken in. False
// at the end of input or on an error (errno 0 for the end).
bool TerminalConsole::take_bytes() {
    char buf[256];
    const size_t room = std::min(sizeof buf, MAX_PENDING - std::min(MAX_PENDING, inbuf_.size()));
    errno = 0;
    const ssize_t got = read(in_fd_, buf, room > 0 ? room : 1);
    if (got <= 0) return false;
    inbuf_.append(buf, static_cast<size_t>(got));
    arrived_.insert(arrived_.end(), static_cast<size_t>(got), now_ms());
    return true;
}

// Keys typed while a run or a pause reads none are taken in as they come, so that bytes far
// apart in time are never read as one sequence. The buffer is held to its size; what does
// not fit waits in the terminal.
void TerminalConsole::collect_input() {
    if (!active_ || suspended_ || closed_) return;
    while (inbuf_.size() < MAX_PENDING) {
        pollfd fd{in_fd_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
        if (!take_bytes()) return;   // the end of input is next_code's to act on
    }
}

void TerminalConsole::drop_input() {
    inbuf_.clear();
    arrived_.clear();
}

// After leaving curses the terminal shows its own screen again (curses may have drawn on
// an alternate one): put the console's text there, so what the program last wrote (the DOS
// shell's line) stands above whatever runs next.
void TerminalConsole::write_plain_screen() {
    tputs_target = out_;
    const char* clear = terminfo_string("clear");
    if (clear) tputs(clear, 1, tputs_putc);
    const int last = g_console.cur_y;
    for (int r = 0; r <= last; ++r) {
        std::string line;
        int len = SCREEN_COLS;
        while (len > 0 && (g_console.cells[r][len - 1].ch == ' ' || g_console.cells[r][len - 1].ch == 0)) --len;
        for (int c = 0; c < len; ++c) append_utf8(line, cp437_to_unicode(g_console.cells[r][c].ch));
        std::fputs(line.c_str(), out_);
        if (r < last) std::fputs("\r\n", out_);
    }
    const char* cup = terminfo_string("cup");
    if (cup) tputs(tiparm(cup, g_console.cur_y, g_console.cur_x), 1, tputs_putc);
    std::fflush(out_);
}

void TerminalConsole::suspend() {
    if (!active_ || suspended_ || closed_) return;
    set_term(screen_);
    present();
    endwin();
    write_plain_screen();
    suspended_ = true;
}

void TerminalConsole::resume() {
    if (!active_ || !suspended_ || closed_) return;
    set_term(screen_);
    suspended_ = false;
    // Keys typed for the interpreter, or after it ended, are not the program's.
    if (isatty(in_fd_)) tcflush(in_fd_, TCIFLUSH);
    drop_input();
    reset_prog_mode();
    curs_set(1);
    check_size(true);
    present();
}

void TerminalConsole::shutdown() {
    if (closed_) return;
    closed_ = true;
    signal_set_crash_restore(nullptr);
    if (active_) {
        set_term(screen_);
        if (!isendwin()) endwin();
    }
    if (tio_fd_ >= 0) tcsetattr(tio_fd_, TCSADRAIN, &saved_tio_);
    if (out_) std::fflush(out_);
}

TerminalConsole::~TerminalConsole() {
    shutdown();
    if (screen_) delscreen(screen_);
    if (live_console == this) live_console = nullptr;
}

// The console lives until the process ends; whichever way it ends, the terminal comes back.
void shutdown_at_exit() {
    if (live_console) live_console->shutdown();
}

TerminalConsole* make(FILE* out, FILE* in, const char* term, int esc_delay_ms) {
    auto* console = new TerminalConsole;
    if (!console->open(out, in, term, esc_delay_ms)) {
        delete console;
        return nullptr;
    }
    return console;
}

}  // namespace

ConsoleBackend* make_terminal_console(const std::string& term, int esc_delay_ms) {
    if (std::string why; !terminal_check(term, why)) {
        std::fprintf(stderr, "bprom: %s; %s\n", why.c_str(), TERMINAL_NEEDED);
        return nullptr;
    }
    ConsoleBackend* console = make(stdout, stdin, term.c_str(), esc_delay_ms);
    if (!console)
        std::fprintf(stderr, "bprom: cannot use the terminal (TERM=%s)\n", term.empty() ? "(not set)" : term.c_str());
    return console;
}

ConsoleBackend* make_terminal_console_on(FILE* out, FILE* in, const char* term, int esc_delay_ms) {
    return make(out, in, term, esc_delay_ms);
}

void terminal_console_set_clock(uint64_t (*clock_ms)()) { now_ms = clock_ms ? clock_ms : monotonic_ms; }
