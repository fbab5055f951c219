#include "platform/process/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/pc/clock.h"
#include "platform/process/program_exit.h"

namespace {

volatile sig_atomic_t pending = 0;
volatile sig_atomic_t resized = 0;
int wake_pipe[2] = {-1, -1};
bool installed = false;
bool stopping = false;
void (*stop_hook)() = nullptr;

void wake() {
    if (wake_pipe[1] >= 0) {
        int saved = errno;
        char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_pipe[1], &b, 1);   // full pipe: a wake is already waiting
        errno = saved;
    }
}

void on_termination(int sig) {
    if (!pending) pending = sig;
    wake();
}

void on_resize(int) {
    resized = 1;
    wake();
}

void set_handler(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocking poll or read comes back with EINTR
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void signals_install() {
    if (installed) return;
    installed = true;
    if (pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    // The waits are where a run spends its time: a termination signal is acted on there.
    clock_set_checkpoint_hook(signal_checkpoint);
    set_handler(SIGTERM, on_termination);
    set_handler(SIGHUP, on_termination);
    set_handler(SIGINT, on_termination);
    set_handler(SIGWINCH, on_resize);
    // A write past a file-size limit (ulimit -f) then fails with EFBIG, as on a full disk,
    // and each writer reports it as its own failure instead of the program being killed.
    // The interpreter's child gets the default back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int signal_pending() { return pending; }

void signal_set_stop_hook(void (*hook)()) { stop_hook = hook; }

void signal_checkpoint() {
    const int sig = pending;
    if (!sig || stopping) return;
    stopping = true;
    if (stop_hook) stop_hook();
    program_exit(128 + sig);   // restores the terminal first
}

void signal_terminal_lost() {
    if (!pending) pending = SIGHUP;
    signal_checkpoint();
}

int signal_wake_fd() { return wake_pipe[0]; }

void signal_drain_wake() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool signal_take_resize() {
    if (!resized) return false;
    resized = 0;
    return true;
}

void signals_reset() {
    pending = 0;
    resized = 0;
    stopping = false;
    stop_hook = nullptr;
    signal_drain_wake();
}
