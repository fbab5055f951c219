/*
 * Forks a child to run a function and follows it with waitpid, which here reports stops as well as
 * the end. The constructor and resume() both block in wait_for_change(), which records the
 * outcome.
 */
#include "support/stopped_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

StoppedChild::StoppedChild(const std::function<int()>& fn) {
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        // _exit leaves out the exit handlers and unflushed stdio buffers copied from the test
        // process.
        _exit(fn());
    }
    if (pid_ > 0) wait_for_change();
}

StoppedChild::~StoppedChild() {
    if (pid_ > 0 && !ended_) {
        // SIGKILL ends even a stopped child; the wait below reaps it.
        kill(pid_, SIGKILL);
        kill(pid_, SIGCONT);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void StoppedChild::wait_for_change() {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    stop_signal_ = 0;
    if (got != pid_) {
        ended_ = true;
        return;
    }
    if (WIFSTOPPED(status)) {
        stop_signal_ = WSTOPSIG(status);
        return;
    }
    ended_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StoppedChild::send(int sig) const {
    if (pid_ > 0 && !ended_) kill(pid_, sig);
}

int StoppedChild::resume() {
    if (ended_ || pid_ <= 0) return exit_code_;
    kill(pid_, SIGCONT);
    wait_for_change();
    return exit_code_;
}
