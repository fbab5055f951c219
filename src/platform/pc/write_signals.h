// The signals a write can raise, SIGPIPE (a FIFO whose reader has gone) and SIGXFSZ (past the
// file-size limit), blocked in this thread while a WriteSignalsBlocked lives, as one does for a
// write to a pipe: the write fails with EPIPE or EFBIG instead of the signal ending the program,
// which may have a screen to give back or a log line to write. A signal the write raised is
// taken before the mask is restored; one that was waiting already (blocked by the caller) stays
// the caller's.
#pragma once
#include <signal.h>

class WriteSignalsBlocked {
public:
    WriteSignalsBlocked();
    ~WriteSignalsBlocked();
    WriteSignalsBlocked(const WriteSignalsBlocked&) = delete;
    WriteSignalsBlocked& operator=(const WriteSignalsBlocked&) = delete;

private:
    static constexpr int SIGNALS[] = {SIGPIPE, SIGXFSZ};
    static constexpr int COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
    sigset_t set_{}, before_{};
    bool blocked_ = false;
    bool waiting_before_[COUNT] = {};
};
