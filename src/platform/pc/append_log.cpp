/*
 * Opens, writes and closes the descriptor of a log that is only appended to. Opening checks the
 * file type twice, by name and then by descriptor, and holds off blocking mode until the open is
 * done. Failures to open or write come back as -1 or false with the reason in error.
 */
#include "platform/pc/append_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// False with the reason when a file of this type cannot be a log.
bool can_be_a_log(const struct stat& st, const std::string& what, const std::string& path, std::string& error) {
    // Types not named here pass, among them regular files, character devices and FIFOs.
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : nullptr;
    if (!kind) return true;
    error = what + " " + path + " is " + kind + ", not a file for a log";
    return false;
}
}  // namespace

int append_log_open(const std::string& path, const std::string& what, std::string& error) {
    // Looked at before the open too: opening a block device is already touching a disk.
    struct stat named {};
    // A failing stat is no error yet: the file may just be missing, and open creates it or gives
    // the reason.
    if (::stat(path.c_str(), &named) == 0 && !can_be_a_log(named, what, path, error)) return -1;
    // With O_NONBLOCK, a FIFO without a reader fails with ENXIO instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == ENXIO ? what + " " + path + " is a FIFO that nobody reads"
                               : "cannot open " + what + " " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The name may lead to another file since the first look; this checks the one really opened.
    if (::fstat(fd, &st) == 0 && !can_be_a_log(st, what, path, error)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Only the open needed O_NONBLOCK. Left on, a write to a full pipe would fail with EAGAIN
    // instead of waiting.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot open " + what + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool append_log_write(int fd, const std::string& text, std::string& error) {
    ssize_t w;
    do {
        // EINTR means nothing was written, so repeating the whole text doubles nothing.
        w = ::write(fd, text.data(), text.size());
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The rest is not sent in a second write, since another program's line could land in between.
    if (static_cast<size_t>(w) != text.size()) {
        error = "only part of the line was written";
        return false;
    }
    return true;
}

void append_log_close(int fd) {
    if (fd >= 0) ::close(fd);
}
