// The command interpreter as a child process. The line goes to it as one argument after
// -c, never through another shell's quoting: running it is the point. While it runs, the
// interrupt and quit keys are its business, so we ignore them; it starts with default
// signal handling, only the standard descriptors and no I/O port access, whatever we hold.
#include "platform/dos/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console/console.h"
#include "platform/pc/ports_real.h"

extern char** environ;

namespace {
constexpr const char* SEARCH_PATH_DEFAULT = "/usr/local/bin:/usr/bin:/bin";

std::string program = INTERPRETER_DEFAULT;
std::string search_path = SEARCH_PATH_DEFAULT;
void (*before_child)() = nullptr;
void (*after_child)() = nullptr;

// A bare name is looked up in the search path here, so that the child has only exec left to do.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const std::string& path = search_path;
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
[[noreturn]] void child(const char* file, char* const* argv, int report_fd, int output_fd) {
    // The interpreter runs whatever the operator types; it gets no port access from us.
    ports_release_in_child();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);   // refused ones stay as exec leaves them
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (output_fd >= 0) {
        ::dup2(output_fd, 1);
        ::dup2(output_fd, 2);
    }
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0u, 0);
    ::execve(file, argv, environ);
    const int err = errno;
    ssize_t w = ::write(report_fd, &err, sizeof err);
    (void)w;
    ::_exit(127);
}
}  // namespace

// Copies the command's output to the terminal as it comes and keeps the last part of it.
static std::string relay_output(int fd) {
    constexpr size_t keep = 64 * 1024;
    std::string kept;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(1, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) break;
            off += w;
        }
        kept.append(buf, static_cast<size_t>(n));
        if (kept.size() > 2 * keep) kept.erase(0, kept.size() - keep);
    }
    return kept;
}

static int run(const std::string& command_line, bool on_screen) {
    const std::string file = find_program(program);
    std::vector<std::string> args{program};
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

    if (before_child) before_child();
    con_suspend();
    int result = -1;
    std::string output;
    int report[2];
    int out[2] = {-1, -1};
    if (!file.empty() && ::pipe2(report, O_CLOEXEC) == 0 && (!on_screen || ::pipe2(out, O_CLOEXEC) == 0)) {
        const pid_t pid = ::fork();
        if (pid == 0) child(file.c_str(), argv.data(), report[1], out[1]);
        ::close(report[1]);
        if (out[1] >= 0) ::close(out[1]);
        if (pid > 0) {
            if (out[0] >= 0) output = relay_output(out[0]);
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
        if (out[0] >= 0) ::close(out[0]);
    }
    // The interrupt key is ours again before the after-hook, which may wait for a while.
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (after_child) after_child();
    con_resume();
    if (!output.empty()) stdout_write(output);
    return result;
}

void interpreter_set_program(const std::string& path) { program = path.empty() ? INTERPRETER_DEFAULT : path; }

void interpreter_set_search_path(const std::string& path) { search_path = path.empty() ? SEARCH_PATH_DEFAULT : path; }

void interpreter_set_child_hooks(void (*before)(), void (*after)()) {
    before_child = before;
    after_child = after;
}

int run_interpreter(const std::string& command_line) { return run(command_line, false); }
int run_interpreter_on_screen(const std::string& command_line) { return run(command_line, true); }
