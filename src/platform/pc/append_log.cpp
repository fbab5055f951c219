#include "platform/pc/append_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/pc/safe_path.h"
#include "platform/pc/write_signals.h"

namespace {
// False with the reason when a file of this type cannot be a log.
bool can_be_a_log(unsigned mode, const std::string& what, const std::string& path, std::string& error) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : nullptr;
    if (!kind) return true;
    error = what + " " + path + " is " + kind + ", not a file for a log";
    return false;
}

// How long a writer waits for another program's lock before it appends without it: the holders
// hold it for one write, so only a program that keeps the log locked makes it wait this long.
constexpr long LOCK_WAIT_MS = 5000;
constexpr long LOCK_POLL_MS = 2;

// The write of text from done on, until it is all in or a write fails: false with errno.
bool write_rest(int fd, std::string_view text, size_t& done) {
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// "Broken pipe", with what that means for a log.
std::string reason_of(int err) {
    std::string reason = std::strerror(err);
    if (err == EPIPE) reason += " (nobody reads it any more)";
    return reason;
}

std::string bytes_of(size_t done, size_t size) {
    return std::to_string(done) + " of " + std::to_string(size) + " bytes";
}

// The exclusive lock of the log, waited for at most LOCK_WAIT_MS; false when it cannot be had
// (held for longer, or a file system without locks).
bool lock_log(int fd) {
    for (long waited = 0;; waited += LOCK_POLL_MS) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waited >= LOCK_WAIT_MS) return false;
        const timespec pause{0, LOCK_POLL_MS * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

// The last byte of the file; false when it cannot be read (a log opened write-only, which the
// program may write but not read).
bool last_byte(int fd, off_t size, char& c) { return ::pread(fd, &c, 1, size - 1) == 1; }

// To a FIFO or a character device: nothing there can be cut off again.
bool write_stream(int fd, std::string_view text, std::string& error) {
    size_t done = 0;
    if (write_rest(fd, text, done)) return true;
    const int err = errno;
    error = reason_of(err) + (done == 0 ? "; the line is not in it"
                                        : " after " + bytes_of(done, text.size()) + "; the rest of the line is not in it");
    return false;
}

// To a regular file, under its lock where it can be had.
bool write_file(int fd, std::string_view line, std::string& error) {
    const bool locked = lock_log(fd);
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    // A fragment an earlier writer could not take back (killed mid-write, or without the lock)
    // gets its line end first, in the same write, so that this line stands on its own.
    std::string text;
    char c = '\n';
    if (locked && sized && before.st_size > 0 && last_byte(fd, before.st_size, c) && c != '\n') text = "\n";
    text.append(line);
    size_t done = 0;
    const bool written = write_rest(fd, text, done);
    const int err = errno;
    if (!written && done == 0) {
        error = reason_of(err) + "; the line is not in it";
    } else if (!written) {
        struct stat after {};
        // Cut off at the start of this write, only when nothing came after it.
        const bool alone = locked && sized && ::fstat(fd, &after) == 0 &&
                           after.st_size == before.st_size + static_cast<off_t>(done);
        if (alone && ::ftruncate(fd, before.st_size) == 0)
            error = reason_of(err) + " after " + bytes_of(done, text.size()) +
                    ", which were cut off again; the line is not in it";
        else
            error = reason_of(err) + " after " + bytes_of(done, text.size()) +
                    ", which are left in it as a fragment that the next line will end; the line is not in it";
    }
    if (locked) ::flock(fd, LOCK_UN);
    return written;
}

// A regular file is opened for reading too, so that its writer can look at its last byte; a
// FIFO or a device for writing only (read-write, the program would be a FIFO's reader itself,
// and one that nobody reads would take lines into nothing). A log the program may write but
// not read is opened write-only and appended to without the look. What turns out to be no
// regular file once open (something else put at the name since the walk) is opened again
// write-only.
int open_for_log(SafePath& where, bool regular) {
    constexpr int FLAGS = O_CREAT | O_APPEND | O_NONBLOCK;
    if (!regular) return where.open(O_WRONLY | FLAGS, 0644);
    int fd = where.open(O_RDWR | FLAGS, 0644);
    if (fd < 0 && errno == EACCES && !where.refused()) return where.open(O_WRONLY | FLAGS, 0644);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = where.open(O_WRONLY | FLAGS, 0644);
    }
    return fd;
}
}  // namespace

int append_log_open(const std::string& path, const std::string& what, std::string& error) {
    // Reached under the rules for shared folders, and looked at before the open too: opening a
    // block device is already touching a disk.
    SafePath where;
    switch (where.walk(path, true)) {
    case SafePath::Walk::ok: break;
    case SafePath::Walk::refused: error = where.refusal_line(what, path); return -1;
    case SafePath::Walk::failed: error = "cannot open " + what + " " + path + ": " + std::strerror(errno); return -1;
    }
    if (where.exists() && !can_be_a_log(where.mode(), what, path, error)) return -1;
    int fd = open_for_log(where, !where.exists() || S_ISREG(where.mode()));
    if (fd < 0) {
        if (errno == EACCES && where.refused()) error = where.refusal_line(what, path);
        else
            error = errno == ENXIO ? what + " " + path + " is a FIFO that nobody reads"
                                   : "cannot open " + what + " " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!can_be_a_log(where.mode(), what, path, error)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot open " + what + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool append_log_write(int fd, std::string_view text, std::string& error) {
    const WriteSignalsBlocked quiet;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return write_file(fd, text, error);
    return write_stream(fd, text, error);
}

void append_log_close(int fd) {
    if (fd >= 0) ::close(fd);
}
