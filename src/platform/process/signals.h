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
#pragma once

// Once; later calls do nothing. It also puts signal_checkpoint into the clock's waits.
void signals_install();
int signal_pending();          // the termination signal that arrived, or 0

// Run once before the program ends on a signal (for example: power the socket down while a
// device run goes). nullptr removes it.
void signal_set_stop_hook(void (*hook)());

// When a termination signal arrived: runs the stop hook once, restores the terminal and ends
// the program with 128 + the signal number. Does nothing otherwise, and nothing when it is
// reached again from inside the stop hook.
void signal_checkpoint();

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
