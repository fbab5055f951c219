#include "platform/process/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/pc/clock.h"
#include "platform/pc/port_log.h"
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

// The signals of the hold, each with the disposition it had before.
constexpr int JOB_STOPS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int QUIET_ENDS[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The rest of those whose default ends the program (the real-time ones aside).
constexpr int OTHER_ENDS[] = {SIGIO, SIGPWR, SIGSTKFLT};
struct sigaction before_hold[NSIG];
// The fault signals' dispositions from before ours: the hold's and the screens' alike.
struct sigaction before_fault[NSIG];
bool faults_taken = false;
void (*volatile crash_restore)() = nullptr;
volatile sig_atomic_t crash_restore_run = 0;
bool holding = false;
bool pausing = false;   // inside a held stop's pause: its power-down raises nothing
volatile sig_atomic_t held_stop = 0;
void (*volatile emergency_hook)() = nullptr;
volatile sig_atomic_t emergency_run = 0;
void (*pause_hook)(int, bool) = nullptr;

void on_job_stop(int sig) {
    if (!held_stop) held_stop = sig;
    wake();
}

// The socket down with async-signal-safe steps, then the signal's own disposition again. A
// fault that an instruction caused comes again from that instruction when the handler
// returns; one that was sent (kill, raise, abort) is sent again.
void on_fault(int sig, siginfo_t* info, void*) {
    if (!emergency_run) {
        emergency_run = 1;
        if (void (*hook)() = emergency_hook) hook();
    }
    if (!crash_restore_run) {
        crash_restore_run = 1;
        if (void (*restore)() = crash_restore) restore();
    }
    sigaction(sig, &before_fault[sig], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

void hold_signal(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // a write of a message interrupted by a held stop goes on
    sigaction(sig, &sa, &before_hold[sig]);
}

// The fault handlers' own stack, so that even a stack overflow reaches them; one a sanitizer
// set up already serves as well.
alignas(16) char fault_stack[64 * 1024];

void give_fault_stack() {
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    stack_t ours {};
    ours.ss_sp = fault_stack;
    ours.ss_size = sizeof fault_stack;
    sigaltstack(&ours, nullptr);
}

void take_faults() {
    if (faults_taken) return;
    faults_taken = true;
    give_fault_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : FAULTS) sigaction(sig, &sa, &before_fault[sig]);
}

void give_back_faults() {
    if (!faults_taken) return;
    faults_taken = false;
    for (int sig : FAULTS) sigaction(sig, &before_fault[sig], nullptr);
}

// Stops the process as the signal's default action would (not in an orphaned process group,
// whose stops the system discards since nobody could continue them), until SIGCONT. The port
// log's file gets what it has first: its writer stops with the process.
void stop_for_real(int sig) {
    port_log_flush();
    struct sigaction dfl {}, ours {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &ours);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    sigaction(sig, &ours, nullptr);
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

void signals_take_every_end() {
    signals_install();
    for (int sig : QUIET_ENDS) set_handler(sig, on_termination);
    for (int sig : OTHER_ENDS) set_handler(sig, on_termination);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) set_handler(sig, on_termination);
}

void signals_take_broken_pipe() { set_handler(SIGPIPE, on_termination); }

int signal_pending() { return pending; }

const char* signal_name(int sig) {
    static const struct {
        int sig;
        const char* name;
    } NAMES[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
                 {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
                 {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGPIPE, "SIGPIPE"}, {SIGTSTP, "SIGTSTP"},
                 {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}};
    for (const auto& n : NAMES)
        if (n.sig == sig) return n.name;
    return "a signal";
}

void signal_hold_begin(void (*emergency)()) {
    if (holding) return;
    holding = true;
    held_stop = 0;
    emergency_run = 0;
    emergency_hook = emergency;
    take_faults();
    for (int sig : JOB_STOPS) hold_signal(sig, on_job_stop);
    for (int sig : QUIET_ENDS) hold_signal(sig, on_termination);
}

void signal_hold_end() {
    // The power-down of a held stop: the run is held still, and its pause powers it up again.
    if (!holding || pausing) return;
    holding = false;
    for (int sig : QUIET_ENDS) sigaction(sig, &before_hold[sig], nullptr);
    for (int sig : JOB_STOPS) sigaction(sig, &before_hold[sig], nullptr);
    emergency_hook = nullptr;
    if (!crash_restore) give_back_faults();
    const int stop = held_stop;
    held_stop = 0;
    signal_checkpoint();
    if (stop) raise(stop);
}

bool signal_holding() { return holding; }

void signal_set_pause_hook(void (*hook)(int, bool)) { pause_hook = hook; }

void signal_safe_point() {
    signal_checkpoint();
    const int sig = held_stop;
    if (!sig || !holding || !pause_hook) return;
    held_stop = 0;
    pausing = true;
    pause_hook(sig, false);
    if (!pending) stop_for_real(sig);
    held_stop = 0;   // another stop while it stopped was the same stop
    pausing = false;
    signal_checkpoint();   // a signal that ends the run, come while it was stopped
    pause_hook(sig, true);
}

int signal_held_stop() { return held_stop; }

void signal_set_stop_hook(void (*hook)()) { stop_hook = hook; }

void signal_set_crash_restore(void (*restore)()) {
    crash_restore = restore;
    if (restore)
        take_faults();
    else if (!holding)
        give_back_faults();
}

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
    if (holding) {
        held_stop = 0;
        pending = 0;
        signal_hold_end();
    }
    pending = 0;
    resized = 0;
    signal_set_crash_restore(nullptr);
    crash_restore_run = 0;
    stopping = false;
    stop_hook = nullptr;
    pause_hook = nullptr;
    pausing = false;
    held_stop = 0;
    signal_drain_wake();
}
