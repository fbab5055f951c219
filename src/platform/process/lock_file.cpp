#include "platform/process/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process/signals.h"

namespace {
// Never through a link, never blocking on something that is not a file, never inherited.
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A file made here is made for every user: the umask would cut it, so it is set again.
constexpr mode_t LOCK_FILE_MODE = 0666;
// A name that vanishes and comes back between our looks again and again is not tried forever.
constexpr int OPEN_TRIES = 8;
// A holder writes its id right after it took the lock: a refusal looks a few times.
constexpr int HOLDER_LOOKS = 20;
constexpr long HOLDER_LOOK_NS = 5'000'000;
// How often a wait tries the lock again.
constexpr long WAIT_TRY_NS = 50'000'000;

std::string failure(const std::string& path, const char* what) { return path + ": " + what; }

std::string open_failure(const std::string& path, int err) {
    if (err == ELOOP) return failure(path, "it is a symbolic link");
    return failure(path, std::strerror(err));
}

void rest_ns(long ns) {
    timespec t{0, ns};
    ::nanosleep(&t, nullptr);
}

// Opens the file as it is: for writing where we may, else for reading only (another user's
// file without write access for all still locks). -1 with errno set.
int open_existing(const std::string& path, bool& writable) {
    int fd = ::open(path.c_str(), O_RDWR | OPEN_FLAGS);
    writable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | OPEN_FLAGS);
    return fd;
}

// The lock file's descriptor, made when nothing has the name. An existing file is opened
// without O_CREAT: in a sticky folder the kernel may refuse O_CREAT on another user's file
// (fs.protected_regular) even when it exists.
int open_lock_file(const std::string& path, bool& writable, std::string& error) {
    for (int i = 0; i < OPEN_TRIES; ++i) {
        int fd = open_existing(path, writable);
        if (fd >= 0) return fd;
        if (errno != ENOENT) {
            error = open_failure(path, errno);
            return -1;
        }
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, LOCK_FILE_MODE);
        if (fd >= 0) {
            ::fchmod(fd, LOCK_FILE_MODE);
            writable = true;
            return fd;
        }
        if (errno != EEXIST) {
            error = open_failure(path, errno);
            return -1;
        }
    }
    error = failure(path, "it keeps vanishing and coming back");
    return -1;
}

// Only a regular file with no other name is ever written: anything else could be a file
// elsewhere that someone linked here.
bool is_plain_file(int fd, const std::string& path, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failure(path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = failure(path, "it is not a regular file");
        return false;
    }
    if (st.st_nlink != 1) {
        error = failure(path, "it has other names (hard links)");
        return false;
    }
    return true;
}

// The lock held on the descriptor is the lock of the name only while the name still leads
// to the same file; someone may have removed it and made another meanwhile.
bool still_named(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The live process the file names, 0 when it names none.
long named_holder(int fd) {
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || (*end != '\n' && *end != '\0')) return 0;
    return alive(pid) ? pid : 0;
}

long holder_of(int fd) {
    for (int i = 0; i < HOLDER_LOOKS; ++i) {
        if (const long pid = named_holder(fd)) return pid;
        rest_ns(HOLDER_LOOK_NS);
    }
    return 0;
}

// Written whole, then cut to its length, so that the file never reads empty meanwhile.
void write_holder(int fd) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::pwrite(fd, text, static_cast<size_t>(n), 0) != n) return;
    [[maybe_unused]] const int cut = ::ftruncate(fd, n);
}

// One try: taken, busy (with the holder), failed (with why), or again when the name now
// leads to another file than the one locked.
enum class Take { taken, busy, failed, again };

Take try_once(const std::string& path, LockFile& lock, LockAttempt& attempt, bool name_holder) {
    bool writable = false;
    const int fd = open_lock_file(path, writable, attempt.error);
    if (fd < 0) return Take::failed;
    Take t = Take::taken;
    if (!is_plain_file(fd, path, attempt.error)) {
        t = Take::failed;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            if (name_holder) attempt.holder = holder_of(fd);
            t = Take::busy;
        } else {
            attempt.error = failure(path, std::strerror(errno));
            t = Take::failed;
        }
    } else if (!still_named(fd, path)) {
        t = Take::again;
    }
    if (t != Take::taken) {
        ::close(fd);
        return t;
    }
    if (writable) write_holder(fd);
    lock.fd = fd;
    return t;
}

// waiting: nullptr for one try; else the wait's note, run with the first holder only.
LockAttempt take(const std::string& path, LockFile& lock, const std::function<void(long)>* waiting) {
    LockAttempt attempt;
    bool told = false;
    for (int replaced = 0; !lock.held();) {
        attempt = LockAttempt{};
        switch (try_once(path, lock, attempt, !told)) {
        case Take::taken: break;
        case Take::failed: return attempt;
        case Take::again:
            if (++replaced < OPEN_TRIES) break;
            attempt.error = failure(path, "it keeps being replaced");
            return attempt;
        case Take::busy:
            attempt.status = LockStatus::busy;
            if (!waiting) return attempt;
            if (!told) (*waiting)(attempt.holder);
            told = true;
            // A sleep that a signal cuts short; a termination signal ends the program here.
            rest_ns(WAIT_TRY_NS);
            signal_checkpoint();
            break;
        }
    }
    attempt = LockAttempt{};
    attempt.status = LockStatus::taken;
    return attempt;
}
}  // namespace

LockAttempt lock_file_take(const std::string& path, LockFile& lock) { return take(path, lock, nullptr); }

LockAttempt lock_file_wait(const std::string& path, LockFile& lock, const std::function<void(long holder)>& waiting) {
    return take(path, lock, &waiting);
}

void lock_file_release(LockFile& lock) {
    if (!lock.held()) return;
    // A descriptor opened for reading only cannot be cut; the id in the file is then another's.
    [[maybe_unused]] const int cut = ::ftruncate(lock.fd, 0);
    ::close(lock.fd);
    lock.fd = -1;
}
