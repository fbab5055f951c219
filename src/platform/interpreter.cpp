// The command interpreter as a child process. The line goes to it as one argument after
// -c, never through another shell's quoting: running it is the point. While it runs, the
// interrupt and quit keys are its business, so we ignore them; it starts with default
// signal handling and only the standard descriptors, whatever we hold.
#include "platform/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"

extern char** environ;

namespace {
std::string interpreter_path() {
    for (const char* var : {"COMSPEC", "SHELL"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "/bin/sh";
}

// A bare name is looked up in PATH here, so that the child has only exec left to do.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* p = std::getenv("PATH");
    std::string path = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find(':', i);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(i, end - i);
        std::string cand = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        i = end + 1;
    }
    return "";
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void child(const char* file, char* const* argv, int report_fd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);   // refused ones stay as exec leaves them
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0u, 0);
    ::execve(file, argv, environ);
    const int err = errno;
    ssize_t w = ::write(report_fd, &err, sizeof err);
    (void)w;
    ::_exit(127);
}
}  // namespace

int run_interpreter(const std::string& command_line) {
    const std::string file = find_program(interpreter_path());
    std::vector<std::string> args{interpreter_path()};
    if (!command_line.empty()) {
        args.push_back("-c");
        args.push_back(command_line);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    con_suspend();
    int result = -1;
    int report[2];
    if (!file.empty() && ::pipe2(report, O_CLOEXEC) == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) child(file.c_str(), argv.data(), report[1]);
        ::close(report[1]);
        if (pid > 0) {
            int err = 0;
            ssize_t n;
            do {
                n = ::read(report[0], &err, sizeof err);
            } while (n < 0 && errno == EINTR);
            int status = 0;
            pid_t w;
            do {
                w = ::waitpid(pid, &status, 0);
            } while (w < 0 && errno == EINTR);
            // A child that could not exec its program counts as not started.
            if (n == 0 && w == pid) {
                if (WIFEXITED(status))
                    result = WEXITSTATUS(status);
                else if (WIFSIGNALED(status))
                    result = 128 + WTERMSIG(status);
            }
        }
        ::close(report[0]);
    }
    con_resume();

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}
