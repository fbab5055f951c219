#include "platform/pc/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace {
constexpr int LINK_HOPS_MAX = 40;   // as many as the system itself follows
constexpr long PROC_FILE_SYSTEM = 0x9fa0;
constexpr int TEMP_LETTERS = 6;
constexpr int TEMP_ATTEMPTS = 100;
constexpr char TEMP_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int PATH_FLAGS = O_PATH | O_CLOEXEC;

// The user the system checks file access for: setfsuid with a value it refuses changes nothing
// and gives the current one.
uint32_t file_user() { return static_cast<uint32_t>(::setfsuid(static_cast<uid_t>(-1))); }

// Sticky and writable by everyone: anyone can make names there, and only the rules above keep
// theirs from being ours.
bool shared_folder(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// The rule for what a shared folder holds: its owner's or the user's own.
bool trusted_there(const struct stat& folder, uint32_t owner, uint32_t user) {
    return !shared_folder(folder) || owner == user || owner == folder.st_uid;
}

bool on_proc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && static_cast<long>(fs.f_type) == PROC_FILE_SYSTEM;
}

const char* kind_word(unsigned mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file";
}

// The names of a path, in order, in front of what is still to walk; a path that ends in '/'
// names a folder, as "." after it does.
void put_names_in_front(const std::string& path, std::deque<std::string>& todo) {
    std::vector<std::string> names;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (!path.empty() && path.back() == '/') names.push_back(".");
    todo.insert(todo.begin(), names.begin(), names.end());
}

// The text of the link at name in folder, read from the link that was looked at (st), not
// from whatever has its name by now. False with errno.
bool link_text(int folder, const std::string& name, const struct stat& st, std::string& text) {
    const int fd = ::openat(folder, name.c_str(), PATH_FLAGS | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat now {};
    char to[4096];
    ssize_t n = -1;
    if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        n = ::readlinkat(fd, "", to, sizeof to);
    else
        errno = EAGAIN;   // swapped for something else since it was looked at
    const int cause = errno;
    ::close(fd);
    errno = cause;
    if (n <= 0 || static_cast<size_t>(n) == sizeof to) {
        if (n > 0) errno = ENAMETOOLONG;
        return false;
    }
    text.assign(to, static_cast<size_t>(n));
    return true;
}

// ---- Locked temporaries -------------------------------------------------------------------

bool is_temp_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + TEMP_LETTERS || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string random_letters() {
    unsigned char bytes[TEMP_LETTERS] = {};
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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name in folder still stands for the file that fd has open.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat named {}, open {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           same_file(named, open);
}

bool take_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// A temporary of ours that a killed run left: a regular file of the user's with one link.
bool own_leftover(const struct stat& st, uint32_t user) {
    return S_ISREG(st.st_mode) && st.st_uid == user && st.st_nlink == 1;
}

// Removes the temporaries of the series in the folder that the user's killed runs left: each
// looked at, opened, locked and removed relative to the folder's descriptor, and only while its
// name still stands for the file that was looked at. The target's own name is never one of them.
void reclaim_leftovers(int folder, const std::string& prefix, const std::string& target_name, uint32_t user) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    const int at = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == target_name || !is_temp_name(name, prefix)) continue;
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_leftover(st, user)) continue;
        int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fd = ::openat(at, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat open {};
        if (::fstat(fd, &open) == 0 && same_file(open, st) && own_leftover(open, user) && take_lock(fd) &&
            still_named(at, name, fd))
            ::unlinkat(at, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(d);
}
}  // namespace

std::string user_text(uint32_t uid) {
    passwd entry {}, *found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, room.data(), room.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return std::string("user ") + found->pw_name;
    return "uid " + std::to_string(uid);
}

SafePath::~SafePath() { close_folder(); }

void SafePath::close_folder() {
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

SafePath::Walk SafePath::refuse(const std::string& at, const std::string& why) {
    refused_at_ = at;
    refusal_ = why;
    errno = EACCES;
    return Walk::refused;
}

SafePath::Walk SafePath::walk(const std::string& path, bool follow_last) {
    close_folder();
    name_.clear();
    shown_.clear();
    exists_ = magic_ = foreign_link_ = false;
    mode_ = owner_ = group_ = 0;
    links_ = 0;
    last_link_.clear();
    last_was_link_ = false;
    refused_at_.clear();
    refusal_.clear();
    user_ = file_user();
    if (path.empty()) {
        errno = ENOENT;
        return Walk::failed;
    }
    std::deque<std::string> todo;
    put_names_in_front(path, todo);
    if (todo.empty()) todo.push_back(".");   // "/" itself
    const bool absolute = path[0] == '/';
    int dir = ::open(absolute ? "/" : ".", PATH_FLAGS | O_DIRECTORY);
    if (dir < 0) return Walk::failed;
    std::string shown = absolute ? "/" : "";
    const auto fail = [&dir]() {
        const int cause = errno;
        ::close(dir);
        errno = cause;
        return Walk::failed;
    };
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        const bool last = todo.empty();
        if (!last && name == ".") continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) return fail();
            return found(dir, name, shown, nullptr);
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            struct stat here {};
            if (::fstat(dir, &here) != 0) return fail();
            if (!trusted_there(here, st.st_uid, user_)) {
                ::close(dir);
                return refuse(shown + name, "is a link of " + user_text(st.st_uid) + " in a shared folder; not followed");
            }
            if (++links_ > LINK_HOPS_MAX) {
                errno = ELOOP;
                return fail();
            }
            if (st.st_uid != user_ && st.st_uid != 0) {
                foreign_link_ = true;
                foreign_owner_ = st.st_uid;
            }
            if (last) last_was_link_ = true;
            if (on_proc(dir)) {
                // The system's own links to what a process has open (/proc/self/fd/1, a pipe
                // among them, which no text names): the system follows them.
                if (last) {
                    if (::fstatat(dir, name.c_str(), &st, 0) != 0) return fail();
                    magic_ = true;
                    return found(dir, name, shown, &st);
                }
                const int next = ::openat(dir, name.c_str(), PATH_FLAGS | O_DIRECTORY);
                if (next < 0) return fail();
                ::close(dir);
                dir = next;
                shown += name + "/";
                continue;
            }
            std::string text;
            if (!link_text(dir, name, st, text)) return fail();
            last_link_ = text;
            put_names_in_front(text, todo);
            if (text[0] == '/') {
                const int root = ::open("/", PATH_FLAGS | O_DIRECTORY);
                if (root < 0) return fail();
                ::close(dir);
                dir = root;
                shown = "/";
            }
            if (todo.empty()) todo.push_back(".");
            continue;
        }
        if (last) return found(dir, name, shown, &st);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return fail();
        }
        // Not through a link swapped in since the look: O_NOFOLLOW opens the link itself, which
        // O_DIRECTORY refuses.
        const int next = ::openat(dir, name.c_str(), PATH_FLAGS | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) return fail();
        ::close(dir);
        dir = next;
        shown += name + "/";
    }
    errno = ENOENT;
    return fail();
}

void SafePath::take_facts(const struct stat& st) {
    exists_ = true;
    mode_ = st.st_mode;
    owner_ = st.st_uid;
    group_ = st.st_gid;
}

SafePath::Walk SafePath::found(int dir, const std::string& name, const std::string& shown, const struct stat* st) {
    folder_ = dir;
    name_ = name;
    shown_ = shown + name;
    if (st) take_facts(*st);
    return decide();
}

SafePath::Walk SafePath::decide() {
    refused_at_.clear();
    refusal_.clear();
    if (!exists_ || S_ISDIR(mode_)) return Walk::ok;
    struct stat here {};
    if (::fstat(folder_, &here) != 0) return Walk::failed;
    if (!magic_ && !trusted_there(here, owner_, user_))
        return refuse(shown_, std::string("is ") + kind_word(mode_) + " of " + user_text(owner_) +
                                  " in a shared folder; not written");
    if ((S_ISCHR(mode_) || S_ISBLK(mode_)) && foreign_link_)
        return refuse(shown_, "is a device reached through a link of " + user_text(foreign_owner_) + "; not written");
    return Walk::ok;
}

SafePath::Walk SafePath::look() {
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, magic_ ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Walk::failed;
        exists_ = false;
        mode_ = owner_ = group_ = 0;
        return decide();
    }
    take_facts(st);
    return decide();
}

std::string SafePath::refusal_line(const std::string& what, const std::string& asked) const {
    const std::string before = what.empty() ? "" : what + " ";
    if (asked == refused_at_ || asked.empty()) return before + refusal();
    return before + asked + ": " + refusal();
}

int SafePath::open(int flags, unsigned mode) {
    if (folder_ < 0) {
        errno = EBADF;
        return -1;
    }
    const bool create = flags & O_CREAT, exclusive = flags & O_EXCL, truncate = flags & O_TRUNC;
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NOCTTY | (magic_ ? 0 : O_NOFOLLOW);
    int fd = -1;
    // A name that comes or goes between the two tries is tried once more.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        if (create && (!exists_ || exclusive)) {
            fd = ::openat(folder_, name_.c_str(), base | O_CREAT | O_EXCL, mode);
            if (fd >= 0) return fd;   // made here and now: ours, and empty
            if (errno != EEXIST || exclusive) return -1;
        }
        fd = ::openat(folder_, name_.c_str(), base);
        if (fd < 0 && !(errno == ENOENT && create)) return -1;
        exists_ = fd >= 0;
    }
    if (fd < 0) return -1;
    // The rules on what was opened, whatever the name held at the walk.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    take_facts(st);
    if (decide() != Walk::ok) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

int SafePath::make_temp(const std::string& prefix, unsigned mode, std::string& temp, int& lock_fd) {
    lock_fd = -1;
    temp.clear();
    if (folder_ < 0) {
        errno = EBADF;
        return -1;
    }
    reclaim_leftovers(folder_, prefix, name_, user_);
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        const std::string name = prefix + random_letters();
        const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // A second descriptor of the same open file keeps the lock after the file is closed,
        // until it is renamed or removed.
        const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (lock < 0) {
            temp = name;   // no descriptor to spare: unlocked, so never reclaimed
            return fd;
        }
        if (take_lock(lock)) {
            if (still_named(folder_, name, lock)) {
                temp = name;
                lock_fd = lock;
                return fd;
            }
            // Removed by a reclaim that came between its making and the lock: another name.
        } else if (errno != EWOULDBLOCK) {
            // No locks on this file system: the temporary is then only never reclaimed.
            ::close(lock);
            temp = name;
            return fd;
        }
        // (A reclaim that holds the lock removes the file itself.)
        ::close(lock);
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool SafePath::install(const std::string& temp) {
    if (folder_ < 0) {
        errno = EBADF;
        return false;
    }
    if (exists_) return ::renameat(folder_, temp.c_str(), folder_, name_.c_str()) == 0;
    if (::renameat2(folder_, temp.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a second link fails just as well when the
    // name is taken.
    if (::linkat(folder_, temp.c_str(), folder_, name_.c_str(), 0) == 0) {
        ::unlinkat(folder_, temp.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    // Nor links: the plain rename, only while the name is still free.
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder_, temp.c_str(), folder_, name_.c_str()) == 0;
}

void SafePath::remove(const std::string& temp) {
    if (folder_ >= 0 && !temp.empty()) ::unlinkat(folder_, temp.c_str(), 0);
}

bool safe_make_folders(const std::string& path, unsigned mode, std::string& failed_at, std::string& why) {
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') continue;
        if (path[end - 1] == '/') continue;   // "a//b", a trailing '/'
        const std::string folder = path.substr(0, end);
        SafePath where;
        const SafePath::Walk walked = where.walk(folder, true);
        if (walked == SafePath::Walk::ok && where.exists() && S_ISDIR(where.mode())) continue;
        failed_at = folder;
        if (walked == SafePath::Walk::refused) {
            why = where.refusal();
            return false;
        }
        if (walked == SafePath::Walk::ok && !where.exists() &&
            (::mkdirat(where.folder(), where.name().c_str(), mode) == 0 || errno == EEXIST))
            continue;
        why = std::strerror(walked == SafePath::Walk::ok && where.exists() ? ENOTDIR : errno);
        return false;
    }
    return true;
}
