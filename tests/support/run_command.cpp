/*
 * Runs command lines through popen and quotes text for them.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>

CommandResult run_command(const std::string& command_line) {
    CommandResult r;
    FILE* p = popen(command_line.c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // An exit with status 3 gives 3; an end by a signal gives -1.
    r.code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string shell_quote(const std::string& text) {
    std::string q = "'";
    // A quote cannot stand inside single quotes, so a'b becomes 'a'\''b'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
