// The command interpreter: the program the configuration names (COMSPEC, else SHELL, else
// /bin/sh). Interactive with an empty command line, else run with -c and the line. Waited
// for; the terminal is released before and taken back after, with a full repaint. A failure
// to start returns quietly (-1).
#pragma once
#include <string>

inline constexpr const char* INTERPRETER_DEFAULT = "/bin/sh";

// The program to run ("": the default); a bare name is looked up in the search path, a
// colon-separated list of folders as PATH is ("": /usr/local/bin:/usr/bin:/bin).
void interpreter_set_program(const std::string& path);
void interpreter_set_search_path(const std::string& path);

int run_interpreter(const std::string& command_line);

// What runs around each child: before it is started, and after it ended while the terminal is
// still released, so that a line written then is seen before the screen comes back (the
// card's lock is let go for the child and taken again here). nullptr: nothing.
void interpreter_set_child_hooks(void (*before)(), void (*after)());

// The same, but what the command writes to its standard output and error also lands on the
// program's screen when it ends, as it would on a DOS console that the command shares with
// the program (it is shown on the terminal too while it runs).
int run_interpreter_on_screen(const std::string& command_line);
