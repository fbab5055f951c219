/*
 * The constructor notes which of the signals are already pending, then blocks them and saves the
 * old mask. The destructor takes those newly pending, then restores that mask. Both must run in
 * the same thread, whose mask this is.
 */
#include "platform/pc/write_signals.h"

#include <cerrno>

namespace {
// Takes a pending sig without acting on it; errno stays the write's.
void take(int sig) {
    const int saved = errno;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    const timespec none{};
    // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the loop
    // ends.
    while (sigtimedwait(&one, nullptr, &none) < 0 && errno == EINTR) {
    }
    errno = saved;
}
}  // namespace

WriteSignalsBlocked::WriteSignalsBlocked() {
    sigemptyset(&set_);
    for (int sig : SIGNALS) sigaddset(&set_, sig);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0)
        for (int i = 0; i < COUNT; ++i) waiting_before_[i] = sigismember(&pending, SIGNALS[i]) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &before_) == 0;
}

WriteSignalsBlocked::~WriteSignalsBlocked() {
    // Without a successful block, before_ holds no saved mask to restore.
    if (!blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0)
        for (int i = 0; i < COUNT; ++i)
            if (!waiting_before_[i] && sigismember(&pending, SIGNALS[i]) == 1) take(SIGNALS[i]);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}
