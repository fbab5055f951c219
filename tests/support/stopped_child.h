// A run in a child process that a job-control signal stops in the middle: the test sees it
// stopped, looks at what it left (its port log file), continues it and takes its exit code.
// The child has a process group of its own, so that its stop takes effect whatever group the
// test runs in (the system discards the stops of an orphaned group).
#pragma once
#include <sys/types.h>

#include <functional>

class StoppedChild {
public:
    // Runs fn in the child, whose return is its exit code; waits until the child stops or ends.
    explicit StoppedChild(const std::function<int()>& fn);
    ~StoppedChild();
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    bool stopped() const { return stop_signal_ != 0; }
    // Sends sig, which a stopped child takes when it goes on.
    void send(int sig) const;
    int stop_signal() const { return stop_signal_; }
    // SIGCONT, then waits until it stops again or ends; the exit code, or -1 while stopped or
    // when it did not exit.
    int resume();
    int exit_code() const { return exit_code_; }

private:
    void wait_for_change();
    pid_t pid_ = -1;
    int stop_signal_ = 0;
    int exit_code_ = -1;
    bool ended_ = false;
};
