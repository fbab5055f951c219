// Replacing a file whole. The new content goes to a temporary file beside the target, made
// exclusively (a name that someone else holds, a link among them, is never written through),
// forced to the disk and renamed over the target only when all of it is written: a failure at
// any point leaves the old file as it was and no temporary file behind. The new file keeps the
// old one's permission bits (and its owner, where that may be given).
#pragma once
#include <functional>
#include <string>

#include "platform/dos/dos.h"

struct ReplaceOptions {
    // The temporary's file name for attempt 0, 1, 2 ..., from the target's own file name; it
    // is put in the target's folder. "" when there is no further name. A name that is taken
    // is passed over for the next one.
    std::function<std::string(const std::string& target_name, int attempt)> temp_name;
    // Whatever has the temporary's name is removed first: a fixed name that a run killed
    // halfway would otherwise hold for good.
    bool reclaim_temp = false;
    // When the folder takes no new file (or every name is taken), the target, if it can be
    // opened for writing, is rewritten in place instead: the content gets there, though a
    // failure halfway then leaves it cut short.
    bool in_place_when_no_room = false;
    // A target that exists but cannot be opened for writing (a read-only file) is left as it
    // is, as an open for writing would refuse it, instead of being replaced by a new file.
    bool keep_unwritable = false;
    // A target that is a symbolic link: the file it leads to is replaced (made, when it leads
    // nowhere) and the link stays; the temporary goes beside that file. Otherwise the link
    // itself is replaced.
    bool follow_links = false;
};

// One temporary name, the target's with suffix, reclaimed before it is made.
ReplaceOptions replace_with_temp_suffix(const std::string& suffix);

// options with what opening the file for writing would do, wherever the atomic write would
// do otherwise: a read-only file is kept, a link is written through, and a folder without
// room for a temporary gets the file rewritten in place.
ReplaceOptions with_open_for_writing_rules(ReplaceOptions options);

enum class ReplaceResult {
    replaced,
    not_created,    // neither a temporary nor (where allowed) the target could be opened
    not_writable,   // keep_unwritable: the target cannot be opened for writing; it is kept
    write_failed,   // the content could not be written whole; the old file is kept
};

// write puts the whole content into the open file; it returns false when it could not (a read
// of its own that failed). Its writes are checked here as well, up to the disk. After a
// failure of the system's, errno says what it was.
ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write);
// The same for a path of the host, taken as it is (the command line's files): its folder is
// what comes before its last '/'.
ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write);
