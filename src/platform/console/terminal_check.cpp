/*
 * Checks in order that both standard streams are terminals, that a type is given and that terminfo
 * describes it, then reads that description for what full-screen drawing needs. The first failure
 * sets the reason and ends the check.
 */
#include "platform/console/terminal_check.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

const char* terminfo_string(const char* name) {
    const char* s = tigetstr(name);
    return s && s != reinterpret_cast<const char*>(-1) && *s ? s : nullptr;
}

bool terminal_check(const std::string& term, std::string& why) {
    if (!isatty(STDIN_FILENO)) {
        why = "standard input is not a terminal";
        return false;
    }
    if (!isatty(STDOUT_FILENO)) {
        why = "standard output is not a terminal";
        return false;
    }
    if (term.empty()) {
        why = "TERM is not set";
        return false;
    }
    // Only the description is read; nothing goes to the terminal.
    int found = 0;
    // Given a place for its result, setupterm returns an error here; with a null pointer it would
    // print a message and exit the process.
    if (setupterm(term.c_str(), STDOUT_FILENO, &found) != OK) {
        why = found == 0 ? "the terminal type TERM=" + term + " is not known here (no terminfo entry)"
                         : "no terminfo database was found for TERM=" + term;
        return false;
    }
    const char* lacks = nullptr;
    if (tigetflag("hc") > 0) lacks = "is a printing terminal";
    else if (!terminfo_string("cup")) lacks = "has no cursor addressing";
    else if (!terminfo_string("clear") && !terminfo_string("ed")) lacks = "cannot clear the screen";
    // Frees the description setupterm loaded; lacks points to string literals, so it outlives it.
    del_curterm(cur_term);
    if (lacks) {
        why = "the terminal TERM=" + term + " " + lacks;
        return false;
    }
    return true;
}
