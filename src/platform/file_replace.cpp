#include "platform/file_replace.h"

#include <unistd.h>

#include <cstdio>

#include "platform/dos_internal.h"

namespace {
// The file operations of one kind of path, DOS or host.
struct PathKind {
    size_t (*folder_length)(const std::string& target);
    DosFile* (*create_new)(const std::string& path, bool& taken);
    bool (*rename)(const std::string& from, const std::string& to);
    bool (*remove)(const std::string& path);
    DosFile* (*open)(const std::string& path, const char* mode);
};

// The length of the target's folder as a DOS path prefix: "C:\WORK\", "C:", or none for the
// current one.
size_t dos_folder_length(const std::string& target) {
    const size_t slash = target.find_last_of("\\/");
    if (slash != std::string::npos) return slash + 1;
    if (target.size() >= 2 && target[1] == ':') return 2;
    return 0;
}

size_t host_folder_length(const std::string& target) {
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

const PathKind DOS_PATHS = {dos_folder_length, dosi::create_new, dos_rename, dos_remove, dos_open};
const PathKind HOST_PATHS = {
    host_folder_length, dosi::create_new_host,
    [](const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; },
    [](const std::string& path) { return ::unlink(path.c_str()) == 0; }, dosi::open_host_path};

DosFile* create_temp_beside(const PathKind& kind, const std::string& target, const ReplaceOptions& options,
                            std::string& temp) {
    const size_t cut = kind.folder_length(target);
    const std::string folder = target.substr(0, cut), own_name = target.substr(cut);
    for (int attempt = 0; options.temp_name; ++attempt) {
        const std::string name = options.temp_name(own_name, attempt);
        if (name.empty()) break;
        temp = folder + name;
        if (options.reclaim_temp) kind.remove(temp);
        bool taken = false;
        if (DosFile* f = kind.create_new(temp, taken)) return f;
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

ReplaceResult replace_file(const PathKind& kind, const std::string& target, const ReplaceOptions& options,
                           const std::function<bool(DosFile*)>& write) {
    std::string temp;
    if (DosFile* f = create_temp_beside(kind, target, options, temp)) {
        if (write_whole(f, write) && kind.rename(temp, target)) return ReplaceResult::replaced;
        kind.remove(temp);
        return ReplaceResult::write_failed;
    }
    if (!options.in_place_when_no_room) return ReplaceResult::not_created;
    DosFile* f = kind.open(target, "wb");
    if (!f) return ReplaceResult::not_created;
    return write_whole(f, write) ? ReplaceResult::replaced : ReplaceResult::write_failed;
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

ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write) {
    return replace_file(DOS_PATHS, target, options, write);
}

ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write) {
    return replace_file(HOST_PATHS, target, options, write);
}
