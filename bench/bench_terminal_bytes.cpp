// Bytes the terminal backend sends: one full draw of the main screen, and one update of the
// counter (the only thing that changes on screen during a device run). Runs ncurses on a
// pipe and counts what comes out. Usage: bench_terminal_bytes [TERM...]
// (default xterm-256color tmux-256color xterm). BENCH_SHOW=1 prints the counter bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/main_program.h"
#include "app/state_reset.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "platform/console/console.h"
#include "platform/console/console_terminal.h"
#include "platform/pc/clock.h"

#include <curses.h>   // tigetnum: the colours of the terminal type

namespace {
int pipe_read = -1;

long drain(bool show = false) {
    long total = 0;
    char buf[8192];
    ssize_t n;
    while ((n = read(pipe_read, buf, sizeof buf)) > 0) {
        total += n;
        if (show)
            for (ssize_t i = 0; i < n; ++i) {
                unsigned char c = static_cast<unsigned char>(buf[i]);
                if (c < 0x20 || c >= 0x7F) std::fprintf(stderr, "\\x%02X", c); else std::fputc(c, stderr);
            }
    }
    if (show) std::fputc('\n', stderr);
    return total;
}
struct Figures {
    long setup = 0, full = 0, idle = 0, counter = 0;
    int colours = 0;
};

// One backend on a fresh pipe for the terminal type; false when the type is unknown.
bool measure(const char* term, Figures& f) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pipe_read = fds[0];
    fcntl(pipe_read, F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    FILE* out = fdopen(fds[1], "w");
    FILE* in = std::fopen("/dev/null", "r");
    if (!out || !in) return false;

    clock_init(ClockMode::fast);
    clock_set_idle_hook(con_idle, con_present);
    reset_all_state();
    console_reset();
    ConsoleBackend* terminal = make_terminal_console_on(out, in, term);
    if (!terminal) return false;
    f.colours = tigetnum("colors");
    f.setup = drain();
    console_install(terminal);

    main_full_redraw();
    con_textattr(0x1F);
    con_write_at(1, 25, "Select function ? ");
    terminal->present();
    f.full = drain();

    terminal->present();
    f.idle = drain();

    counter_show(0x10);   // " 00000 " becomes " 00010 " at (72,9)
    terminal->present();
    f.counter = drain(std::getenv("BENCH_SHOW") != nullptr);

    terminal->shutdown();
    console_install(nullptr);
    drain();
    close(pipe_read);
    std::fclose(out);
    std::fclose(in);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> terms;
    for (int i = 1; i < argc; ++i) terms.push_back(argv[i]);
    if (terms.empty()) terms = {"xterm-256color", "tmux-256color", "xterm"};
    setenv("LINES", "25", 1);   // a pipe has no window size
    setenv("COLUMNS", "80", 1);
    int status = 0;
    for (const char* term : terms) {
        Figures f;
        if (!measure(term, f)) {
            std::fprintf(stderr, "bench_terminal_bytes: cannot set up terminal type %s\n", term);
            status = 2;
            continue;
        }
        // On eight colours bold stands in for bright and costs its own attribute change.
        const bool limited = f.colours >= 16;
        std::printf("%s (%d colours)\n", term, f.colours);
        std::printf("  set-up                 %6ld bytes\n", f.setup);
        std::printf("  full main-screen draw  %6ld bytes\n", f.full);
        std::printf("  present with no change %6ld bytes\n", f.idle);
        std::printf("  counter update         %6ld bytes%s\n", f.counter, limited ? " (limit 30)" : "");
        if ((limited && f.counter > 30) || f.idle != 0) {
            std::printf("  OVER THE LIMIT\n");
            status = 1;
        }
    }
    return status;
}
