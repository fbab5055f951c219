#include "platform/dos/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos/dos_internal.h"
#include "platform/pc/write_signals.h"
#include "platform/process/streams.h"

namespace {
// The new file takes the old one's permission bits, and its owner where that may be given
// (only root, or the owner giving it to a group of their own, may: tried, not required).
void take_attributes_of(int fd, const SafePath& old) {
    [[maybe_unused]] const int owned = ::fchown(fd, old.owner(), old.group());
    [[maybe_unused]] const int moded = ::fchmod(fd, old.mode() & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID));
}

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
    in_place_allowed_ = false;
    switch (path_.walk(host_target, options.follow_links)) {
    case SafePath::Walk::ok: break;
    case SafePath::Walk::refused: return ReplaceResult::refused;
    case SafePath::Walk::failed: return ReplaceResult::not_created;
    }
    // A link that is not followed is a name to replace like a file's.
    if (path_.exists()) kind_ = S_ISLNK(path_.mode()) ? FileKind::regular : dosi::file_kind_of(path_.mode());
    switch (kind_) {
    case FileKind::char_device:
    case FileKind::fifo: return open_stream(options);
    case FileKind::directory:
    case FileKind::block_device:
    case FileKind::socket:
    case FileKind::other: errno = kind_ == FileKind::directory ? EISDIR : EINVAL; return ReplaceResult::not_a_file;
    case FileKind::missing:
    case FileKind::regular: break;
    }
    const bool regular = path_.exists() && S_ISREG(path_.mode());
    if (regular && options.keep_unwritable) {
        // Opened for writing as an in-place write would open it, truncating nothing.
        const int probe = path_.open(O_WRONLY | O_NONBLOCK, 0);
        if (probe < 0) return errno == EACCES && path_.refused() ? ReplaceResult::refused : ReplaceResult::not_writable;
        ::close(probe);
    }
    in_place_allowed_ = regular && options.in_place_when_no_room;
    const int fd = path_.make_temp(SAFE_TEMP_PREFIX, 0666, temp_, lock_fd_);
    if (fd >= 0) {
        if (regular) take_attributes_of(fd, path_);
        file_ = dosi::file_on_descriptor(fd);
        if (file_) {
            mode_ = Mode::temp;
            return ReplaceResult::ready;
        }
    }
    const int cause = errno;
    abandon();
    if (in_place_allowed_ && open_in_place() == ReplaceResult::ready) return ReplaceResult::ready;
    errno = cause;
    return ReplaceResult::not_created;
}

// A device or a FIFO, opened as it is for writing: never waiting for a FIFO's reader.
ReplaceResult FileReplacement::open_stream(const ReplaceOptions& options) {
    const int fd = path_.open(O_WRONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == EACCES && path_.refused()) return ReplaceResult::refused;
        return errno == ENXIO && kind_ == FileKind::fifo ? ReplaceResult::no_reader : ReplaceResult::not_writable;
    }
    if (!(S_ISCHR(path_.mode()) || S_ISFIFO(path_.mode()))) {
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
ReplaceResult FileReplacement::open_in_place() {
    const int fd = path_.open(O_WRONLY, 0);
    if (fd < 0) return errno == EACCES && path_.refused() ? ReplaceResult::refused : ReplaceResult::not_writable;
    if (!S_ISREG(path_.mode())) {
        ::close(fd);
        errno = EAGAIN;
        return ReplaceResult::not_writable;
    }
    file_ = dosi::file_on_descriptor(fd);
    if (!file_) return ReplaceResult::not_writable;
    mode_ = Mode::in_place_file;
    return ReplaceResult::ready;
}

ReplaceResult FileReplacement::rewrite_in_place(const std::function<bool(DosFile*)>& write) {
    const ReplaceResult r = open_in_place();
    if (r != ReplaceResult::ready) return r;
    return finish(write);
}

// The written temporary at the target's name. Where the walk found nothing, only while nothing
// has it: what came meanwhile is looked at under the rules before it is replaced.
ReplaceResult FileReplacement::put_in_place() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (path_.install(temp_)) {
            temp_.clear();
            return ReplaceResult::replaced;
        }
        if (errno != EEXIST) return ReplaceResult::write_failed;
        switch (path_.look()) {
        case SafePath::Walk::ok: break;
        case SafePath::Walk::refused: return ReplaceResult::refused;
        case SafePath::Walk::failed: return ReplaceResult::write_failed;
        }
        if (path_.exists() && !(S_ISREG(path_.mode()) || S_ISLNK(path_.mode()))) {
            errno = EEXIST;   // something else than a file took the name: not replaced
            return ReplaceResult::write_failed;
        }
    }
    errno = EEXIST;
    return ReplaceResult::write_failed;
}

ReplaceResult FileReplacement::finish(const std::function<bool(DosFile*)>& write) {
    DosFile* f = file_;
    file_ = nullptr;
    const Mode mode = mode_;
    mode_ = Mode::none;
    switch (mode) {
    case Mode::none: errno = EBADF; return ReplaceResult::not_created;
    case Mode::in_place_stream: {
        const WriteSignalsBlocked quiet;   // a reader that goes away fails the write (EPIPE)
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
    const ReplaceResult put = written ? put_in_place() : ReplaceResult::write_failed;
    const int cause = errno;
    abandon();
    if (put != ReplaceResult::write_failed) return put;
    // The file of a sticky folder's owner: a plain write may do what the rename may not.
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
    path_.remove(temp_);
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
