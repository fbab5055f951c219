/*
 * Answers questions about open streams by asking the system about their descriptors.
 * streams_open_closed has to run before other files are opened, and it fills closed_at_start,
 * which stream_was_closed reads later. The remaining functions keep no state and ask afresh on
 * each call.
 */
#include "platform/process/streams.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {
bool closed_at_start[3] = {false, false, false};

// /dev/tty: the controlling terminal, whatever its real name.
constexpr unsigned TTY_MAJOR = 5, TTY_MINOR = 0;
}  // namespace

void streams_open_closed() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int fd = 0; fd <= 2; ++fd) {
        // Reading the descriptor flags changes nothing and fails with EBADF when the number is not
        // open.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, as the ones below it are open by now.
        const int got = ::open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
        closed_at_start[fd] = true;
    }
}

bool stream_was_closed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

bool stream_is_terminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

int stream_terminal_columns(std::FILE* stream) {
    if (!stream_is_terminal(stream)) return 0;
    struct winsize ws {};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

long long stream_bytes_left(std::FILE* stream) {
    struct stat st {};
    if (!stream || ::fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // ftell gives the stream's logical place, so bytes already read ahead into its buffer still
    // count as left: 100 of 512 consumed gives 412.
    const long here = std::ftell(stream);
    return here < 0 || here > st.st_size ? -1 : static_cast<long long>(st.st_size - here);
}

bool stream_is_file(std::FILE* stream, const std::string& host_path) {
    if (!stream) return false;
    struct stat open {}, named {};
    return ::fstat(fileno(stream), &open) == 0 && ::stat(host_path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool descriptor_is_own_terminal(int fd) {
    struct stat st {};
    if (!isatty(fd) || ::fstat(fd, &st) != 0) return false;
    // /dev/tty has a device number of its own, so the comparison with the standard streams below
    // would not match it.
    if (major(st.st_rdev) == TTY_MAJOR && minor(st.st_rdev) == TTY_MINOR) return true;
    for (int own = 0; own <= 2; ++own) {
        struct stat s {};
        // st_rdev is the terminal device itself, so two different names for one terminal still
        // match.
        if (isatty(own) && ::fstat(own, &s) == 0 && s.st_rdev == st.st_rdev) return true;
    }
    return false;
}
