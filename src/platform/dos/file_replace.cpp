#include "platform/dos/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_internal.h"

namespace {
constexpr int LINK_HOPS_MAX = 40;   // as many as the system itself follows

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
    const int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

DosFile* create_temp_beside(const std::string& host, const ReplaceOptions& options, const struct stat* like,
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

bool write_whole(DosFile* f, const std::function<bool(DosFile*)>& write) {
    bool ok = write(f);
    ok = dos_commit(f) && ok;
    return dos_close(f) == 0 && ok;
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

ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write) {
    std::string host;
    if (!dosi::resolve_file(target, host)) {
        errno = ENOENT;
        return ReplaceResult::not_created;
    }
    return host_replace_file(host, options, write);
}

ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write) {
    std::string host = target;
    if (options.follow_links && !follow_links(host)) return ReplaceResult::not_created;
    struct stat old {};
    const bool exists = ::lstat(host.c_str(), &old) == 0;
    if (exists && options.keep_unwritable && !opens_for_writing(host)) return ReplaceResult::not_writable;

    std::string temp;
    if (DosFile* f = create_temp_beside(host, options, exists && S_ISREG(old.st_mode) ? &old : nullptr, temp)) {
        if (write_whole(f, write) && ::rename(temp.c_str(), host.c_str()) == 0) return ReplaceResult::replaced;
        const int cause = errno;
        ::unlink(temp.c_str());
        errno = cause;
        return ReplaceResult::write_failed;
    }
    if (!options.in_place_when_no_room) return ReplaceResult::not_created;
    DosFile* f = dosi::open_host_file(host, "wb");
    if (!f) return ReplaceResult::not_created;
    return write_whole(f, write) ? ReplaceResult::replaced : ReplaceResult::write_failed;
}
