// The process room of the platform: what the program is to the system as a process. Signals
// with their safe checkpoint, ending the program through registered shutdown steps
// (program_exit.h), the privileges given up once the ports are had, the standard streams, the
// user's entry in the user database and the digests of a dump (digest.h). It uses only the pc
// room below it.
//
// Termination signals (SIGTERM, SIGHUP, SIGINT) and the terminal's resize (SIGWINCH).
// The handlers only note the signal; the program acts on it at its own safe points, where
// signal_checkpoint ends the run cleanly. SIGXFSZ is ignored, so that a file-size limit
// fails a write instead of ending the program.
//
// While the socket is powered (signal_hold_begin to signal_hold_end) no signal may stop or
// end the process with the programming voltage on the chip:
//  - the job-control stops (SIGTSTP, SIGTTIN, SIGTTOU) are held to the next safe point
//    between two words, where the pause hook powers the socket down, the process stops for
//    real, and after SIGCONT the hook powers it up again;
//  - the signals that would end it without a word (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
//    SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE) are taken as the termination signals are;
//  - the fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) run the emergency power-down
//    on an alternate stack and then keep their meaning: the disposition they had (the
//    default's core dump, a sanitizer's report) takes them again.
// While the socket is down every one of them has the disposition it had before, but for the
// fault signals while the screens have the terminal (signal_set_crash_restore).
#pragma once

// Once; later calls do nothing. It also puts signal_checkpoint into the clock's waits.
void signals_install();
// For the screens, whose terminal must be given back whatever ends the program: every other
// signal that would end it and can be caught (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals) is taken as the
// termination signals are, for the rest of the run. The fault signals keep their meaning; a
// crash restore gives the terminal back before they take their course.
void signals_take_every_end();
// A crash (a fault signal, at any time) runs restore first, once, and then the signal's own
// disposition as before (the core dump, a sanitizer's report): restore must take only
// async-signal-safe steps. nullptr: none.
void signal_set_crash_restore(void (*restore)());
// For the command line: a reader that goes away fails the write (EPIPE), and SIGPIPE ends the
// program at its next safe point as the termination signals do, instead of at once, so that a
// command ends as it must (its log line written).
void signals_take_broken_pipe();
int signal_pending();          // the termination signal that arrived, or 0

// Run once before the program ends on a signal (for example: power the socket down while a
// device run goes). nullptr removes it.
void signal_set_stop_hook(void (*hook)());

// When a termination signal arrived: runs the stop hook once, restores the terminal and ends
// the program with 128 + the signal number. Does nothing otherwise, and nothing when it is
// reached again from inside the stop hook.
void signal_checkpoint();

// The signal's name ("SIGINT", "SIGTSTP"), or "a signal" for one this room does not handle.
const char* signal_name(int sig);

// The socket is powered: the signals above held or taken as said. emergency is what the fault
// signals run first; it must take only async-signal-safe steps. A second begin while holding
// does nothing.
void signal_hold_begin(void (*emergency)());
// The socket is down: every disposition as it was. A termination signal noted meanwhile ends
// the program now (signal_checkpoint); a job-control stop held meanwhile stops it now, as it
// would have without the hold.
void signal_hold_end();
bool signal_holding();

// A held stop at a safe point: hook(sig, false) before the stop (the socket down, a line
// said), hook(sig, true) after SIGCONT (a line, the socket up again). nullptr: none; a held
// stop then waits for signal_hold_end.
void signal_set_pause_hook(void (*hook)(int sig, bool resumed));
// A safe point between two words of a run: signal_checkpoint, then a held stop carried out. A
// signal that would end the run and comes while it is stopped is acted on at SIGCONT, before
// the pause hook powers the socket up again: the stop hook runs with the socket still down.
void signal_safe_point();
int signal_held_stop();   // the job-control stop held, or 0

// The terminal went away (end of input, input error): ends the program as SIGHUP would.
void signal_terminal_lost();

// For key waits: a descriptor that becomes readable whenever a handled signal arrives, so
// that poll() wakes; signal_drain_wake empties it.
int signal_wake_fd();
void signal_drain_wake();

// A SIGWINCH arrived since the last call.
bool signal_take_resize();

// Back to the start state (tests).
void signals_reset();
