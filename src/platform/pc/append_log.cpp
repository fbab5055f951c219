#include "platform/pc/append_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pc/safe_path.h"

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
    const int fd = where.open(O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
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

bool append_log_write(int fd, const std::string& text, std::string& error) {
    ssize_t w;
    do {
        w = ::write(fd, text.data(), text.size());
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(w) != text.size()) {
        error = "only part of the line was written";
        return false;
    }
    return true;
}

void append_log_close(int fd) {
    if (fd >= 0) ::close(fd);
}
