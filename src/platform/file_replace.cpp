/*
 * Puts new contents into a fresh file beside the target and renames it over the target only once
 * write, commit and close have all succeeded. The caller's options supply the names to try, and
 * its callback does the writing. When no fresh file can be made, the options decide between giving
 * up and writing straight into the target.
 */
#include "platform/file_replace.h"

#include "platform/dos_internal.h"

namespace {
// The length of the target's folder as a DOS path prefix: "C:\WORK\", "C:", or none for the
// current one.
size_t folder_length(const std::string& target) {
    const size_t slash = target.find_last_of("\\/");
    // The separator stays with the folder, so folder + name needs none added: in "C:\WORK\A.BIN"
    // the last one is at 7 and the cut at 8.
    if (slash != std::string::npos) return slash + 1;
    if (target.size() >= 2 && target[1] == ':') return 2;
    return 0;
}

DosFile* create_temp_beside(const std::string& target, const ReplaceOptions& options, std::string& temp) {
    const size_t cut = folder_length(target);
    const std::string folder = target.substr(0, cut), own_name = target.substr(cut);
    // Only a taken name leads to another attempt, so temp_name must return an empty string at some
    // point to end the search.
    for (int attempt = 0; options.temp_name; ++attempt) {
        const std::string name = options.temp_name(own_name, attempt);
        if (name.empty()) break;
        temp = folder + name;
        // Without this, a leftover under the same name would count as taken.
        if (options.reclaim_temp) dos_remove(temp);
        bool taken = false;
        if (DosFile* f = dosi::create_new(temp, taken)) return f;
        if (!taken) break;   // not a name held by something: the folder takes no new file
    }
    temp.clear();
    return nullptr;
}

bool write_whole(DosFile* f, const std::function<bool(DosFile*)>& write) {
    bool ok = write(f);
    // The commit comes before && so that it runs even after a failed write; the close below runs
    // in every case too.
    ok = dos_commit(f) && ok;
    return dos_close(f) == 0 && ok;
}
}  // namespace

ReplaceOptions replace_with_temp_suffix(const std::string& suffix) {
    ReplaceOptions options;
    options.temp_name = [suffix](const std::string& target_name, int attempt) {
        // Attempt 1 gives an empty name, so only one name is ever tried.
        return attempt == 0 ? target_name + suffix : std::string();
    };
    options.reclaim_temp = true;
    return options;
}

ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write) {
    std::string temp;
    if (DosFile* f = create_temp_beside(target, options, temp)) {
        if (write_whole(f, write) && dos_rename(temp, target)) return ReplaceResult::replaced;
        dos_remove(temp);
        return ReplaceResult::write_failed;
    }
    if (!options.in_place_when_no_room) return ReplaceResult::not_created;
    // There is no second file on this path: a failed write can leave the target incomplete.
    DosFile* f = dos_open(target, "wb");
    if (!f) return ReplaceResult::not_created;
    return write_whole(f, write) ? ReplaceResult::replaced : ReplaceResult::write_failed;
}
