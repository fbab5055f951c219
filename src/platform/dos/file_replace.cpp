#include "platform/dos/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/dos/dos_internal.h"
#include "platform/process/streams.h"

namespace {
constexpr int LINK_HOPS_MAX = 40;   // as many as the system itself follows
constexpr int LOCKED_TEMP_LETTERS = 6;
constexpr int LOCKED_TEMP_ATTEMPTS = 100;
constexpr char TEMP_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string folder_of(const std::string& host) { return host.substr(0, host.rfind('/') + 1); }

// The file that a chain of symbolic links at host leads to (host itself when it is no link).
// False for a chain that loops or cannot be read.
bool follow_links(std::string& host) {
    for (int hop = 0; hop <= LINK_HOPS_MAX; ++hop) {
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char to[4096];
        const ssize_t n = ::readlink(host.c_str(), to, sizeof to);
        if (n <= 0 || static_cast<size_t>(n) == sizeof to) return false;
        const std::string link(to, static_cast<size_t>(n));
        host = link[0] == '/' ? link : folder_of(host) + link;
    }
    errno = ELOOP;
    return false;
}

// Opened for writing as an in-place write would open it, truncating nothing.
bool opens_for_writing(const std::string& host) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- Locked temporaries -------------------------------------------------------------------

bool is_locked_temp_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + LOCKED_TEMP_LETTERS || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string random_letters() {
    unsigned char bytes[LOCKED_TEMP_LETTERS] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the clock and the process, enough for names taken
        // exclusively.
        static unsigned counter = 0;
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long mix = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 16) ^
                            (++counter * 2654435761u);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(b ^ (mix >> 33));
        }
    }
    std::string s;
    for (unsigned char b : bytes) s.push_back(TEMP_ALPHABET[b % (sizeof TEMP_ALPHABET - 1)]);
    return s;
}

// The name still stands for the file that fd has open.
bool still_named(const std::string& path, int fd) {
    struct stat named {}, open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// A locked temporary's lock taken by a new holder; false when someone holds it.
bool take_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Removes the temporaries of the series in folder that no living process holds: a run that
// was killed while it wrote left them. The target's own name is never one of them.
void reclaim_stale_temps(const std::string& folder, const std::string& prefix, const std::string& target_name) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == target_name || !is_locked_temp_name(name, prefix)) continue;
        const std::string path = folder + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && take_lock(fd) && still_named(path, fd))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

// A new temporary of the series beside host, locked through lock_fd (-1 where the file
// system has no locks: it is then only never reclaimed).
DosFile* create_locked_temp(const std::string& host, const std::string& prefix, const struct stat* like,
                            std::string& temp, int& lock_fd) {
    const std::string folder = folder_of(host);
    reclaim_stale_temps(folder, prefix, host.substr(folder.size()));
    for (int attempt = 0; attempt < LOCKED_TEMP_ATTEMPTS; ++attempt) {
        temp = folder + prefix + random_letters();
        bool taken = false;
        DosFile* f = dosi::create_new(temp, like, taken);
        if (!f) {
            if (taken) continue;
            break;
        }
        // A second descriptor of the same open file keeps the lock after the file is closed,
        // until the rename.
        lock_fd = ::fcntl(dosi::descriptor_of(f), F_DUPFD_CLOEXEC, 3);
        if (lock_fd < 0) return f;   // no descriptor to spare: unlocked, so never reclaimed
        if (take_lock(lock_fd)) {
            if (still_named(temp, lock_fd)) return f;
            // Removed by a reclaim that came between its making and the lock: another name.
        } else if (errno != EWOULDBLOCK) {
            // No locks on this file system: the temporary is then only never reclaimed.
            ::close(lock_fd);
            lock_fd = -1;
            return f;
        }
        // (A reclaim that holds the lock removes the file itself.)
        ::close(lock_fd);
        lock_fd = -1;
        dos_close(f);
    }
    temp.clear();
    return nullptr;
}

DosFile* create_named_temp(const std::string& host, const ReplaceOptions& options, const struct stat* like,
                           std::string& temp) {
    const std::string folder = folder_of(host), own_name = host.substr(folder.size());
    for (int attempt = 0; options.temp_name; ++attempt) {
        const std::string name = options.temp_name(own_name, attempt);
        if (name.empty()) break;
        temp = folder + name;
        if (options.reclaim_temp) ::unlink(temp.c_str());
        bool taken = false;
        if (DosFile* f = dosi::create_new(temp, like, taken)) return f;
        if (!taken) break;   // not a name held by something: the folder takes no new file
    }
    temp.clear();
    return nullptr;
}

// While a device or a FIFO is written: a reader that goes away fails the write (EPIPE)
// instead of ending the program, which may have a screen to give back.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoBrokenPipeSignal() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec none {};
            const int saved = errno;
            sigtimedwait(&pipe_, nullptr, &none);
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
};

// The whole content into f, then f closed; force: up to the disk.
bool write_whole(DosFile* f, const std::function<bool(DosFile*)>& write, bool force) {
    bool ok = write(f);
    ok = (force ? dos_commit(f) : dos_flush(f)) && ok;
    const int cause = errno;
    const bool closed = dos_close(f) == 0;
    if (!ok) errno = cause;
    return closed && ok;
}
}  // namespace

ReplaceOptions replace_with_temp_suffix(const std::string& suffix) {
    ReplaceOptions options;
    options.temp_name = [suffix](const std::string& target_name, int attempt) {
        return attempt == 0 ? target_name + suffix : std::string();
    };
    options.reclaim_temp = true;
    return options;
}

ReplaceOptions with_open_for_writing_rules(ReplaceOptions options) {
    options.in_place_when_no_room = true;
    options.keep_unwritable = true;
    options.follow_links = true;
    return options;
}

ReplaceResult FileReplacement::begin_dos(const std::string& dos_target, const ReplaceOptions& options) {
    abandon();
    std::string host;
    if (!dosi::resolve_file(dos_target, host)) {
        errno = ENOENT;
        return ReplaceResult::not_created;
    }
    return begin(host, options);
}

ReplaceResult FileReplacement::begin(const std::string& host_target, const ReplaceOptions& options) {
    abandon();
    kind_ = FileKind::missing;
    host_ = host_target;
    if (options.follow_links && !follow_links(host_)) return ReplaceResult::not_created;
    struct stat old {};
    const bool exists = ::lstat(host_.c_str(), &old) == 0;
    // A link that is not followed is a name to replace like a file's.
    if (exists) kind_ = S_ISLNK(old.st_mode) ? FileKind::regular : dosi::file_kind_of(old.st_mode);
    switch (kind_) {
    case FileKind::char_device:
    case FileKind::fifo: return open_stream(host_, options);
    case FileKind::directory:
    case FileKind::block_device:
    case FileKind::socket:
    case FileKind::other: errno = kind_ == FileKind::directory ? EISDIR : EINVAL; return ReplaceResult::not_a_file;
    case FileKind::missing:
    case FileKind::regular: break;
    }
    const bool regular = exists && S_ISREG(old.st_mode);
    if (regular && options.keep_unwritable && !opens_for_writing(host_)) return ReplaceResult::not_writable;
    in_place_allowed_ = regular && options.in_place_when_no_room;
    const struct stat* like = regular ? &old : nullptr;
    file_ = options.locked_temp_prefix.empty()
                ? create_named_temp(host_, options, like, temp_)
                : create_locked_temp(host_, options.locked_temp_prefix, like, temp_, lock_fd_);
    if (file_) {
        mode_ = Mode::temp;
        return ReplaceResult::ready;
    }
    const int cause = errno;
    if (in_place_allowed_ && open_in_place(host_) == ReplaceResult::ready) return ReplaceResult::ready;
    errno = cause;
    return ReplaceResult::not_created;
}

// A device or a FIFO, opened as it is for writing: never waiting for a FIFO's reader.
ReplaceResult FileReplacement::open_stream(const std::string& host, const ReplaceOptions& options) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO && kind_ == FileKind::fifo ? ReplaceResult::no_reader : ReplaceResult::not_writable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);   // swapped for something else since it was looked at
        errno = EAGAIN;
        return ReplaceResult::not_writable;
    }
    if (options.refuse_own_terminal && descriptor_is_own_terminal(fd)) {
        ::close(fd);
        return ReplaceResult::terminal;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return ReplaceResult::not_writable;
    }
    file_ = dosi::file_on_descriptor(fd);
    if (!file_) return ReplaceResult::not_writable;
    mode_ = Mode::in_place_stream;
    return ReplaceResult::ready;
}

// The regular file itself, not cut short until the content is there to write.
ReplaceResult FileReplacement::open_in_place(const std::string& host) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReplaceResult::not_writable;
    file_ = dosi::file_on_descriptor(fd);
    if (!file_) return ReplaceResult::not_writable;
    mode_ = Mode::in_place_file;
    return ReplaceResult::ready;
}

ReplaceResult FileReplacement::rewrite_in_place(const std::function<bool(DosFile*)>& write) {
    if (open_in_place(host_) != ReplaceResult::ready) return ReplaceResult::not_writable;
    return finish(write);
}

ReplaceResult FileReplacement::finish(const std::function<bool(DosFile*)>& write) {
    DosFile* f = file_;
    file_ = nullptr;
    const Mode mode = mode_;
    mode_ = Mode::none;
    switch (mode) {
    case Mode::none: errno = EBADF; return ReplaceResult::not_created;
    case Mode::in_place_stream: {
        NoBrokenPipeSignal quiet;
        return write_whole(f, write, false) ? ReplaceResult::replaced : ReplaceResult::write_failed;
    }
    case Mode::in_place_file:
        if (::ftruncate(dosi::descriptor_of(f), 0) != 0) {
            const int cause = errno;
            dos_close(f);
            errno = cause;
            return ReplaceResult::write_failed;
        }
        return write_whole(f, write, true) ? ReplaceResult::replaced : ReplaceResult::write_failed;
    case Mode::temp: break;
    }
    const bool written = write_whole(f, write, true);
    if (written && ::rename(temp_.c_str(), host_.c_str()) == 0) {
        temp_.clear();
        abandon();
        return ReplaceResult::replaced;
    }
    const int cause = errno;
    abandon();
    // Another user's file in a sticky folder: a plain write may do what the rename may not.
    if (written && (cause == EPERM || cause == EACCES) && in_place_allowed_) {
        const ReplaceResult r = rewrite_in_place(write);
        if (r != ReplaceResult::not_writable) return r;
    }
    errno = cause;
    return ReplaceResult::write_failed;
}

void FileReplacement::abandon() {
    const int saved = errno;
    if (file_) dos_close(file_);
    file_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    mode_ = Mode::none;
    errno = saved;
}

ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write) {
    FileReplacement w;
    const ReplaceResult r = w.begin_dos(target, options);
    return r == ReplaceResult::ready ? w.finish(write) : r;
}

ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write) {
    FileReplacement w;
    const ReplaceResult r = w.begin(target, options);
    return r == ReplaceResult::ready ? w.finish(write) : r;
}
