// Writing a file whole. A regular file's new content goes to a temporary file beside it, made
// exclusively (a name that someone else holds, a link among them, is never written through),
// forced to the disk and renamed over the target only when all of it is written: a failure at
// any point leaves the old file as it was and no temporary file behind. The new file keeps the
// old one's permission bits (and its owner, where that may be given).
//
// Only a regular file is replaced. A character device or a FIFO is written in place, as any
// tool that opens its output writes it (/dev/null takes the bytes; a FIFO without a reader is
// refused, never waited for). A directory, a block device and a socket are refused: a disk is
// never written over.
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
    // Instead of temp_name: temporaries named this prefix and six random letters and digits
    // (short enough for any folder), each locked while it is written. A name of that form
    // whose lock no process holds is what a killed run left, and it is removed first.
    std::string locked_temp_prefix;
    // When the folder takes no new file (or every name is taken), or the rename over the
    // target is refused (another user's file in a sticky folder), the target, if it can be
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
    // A target that is the terminal the program's own streams are on (or /dev/tty) is refused:
    // raw bytes would wreck the screen drawn there.
    bool refuse_own_terminal = false;
};

// One temporary name, the target's with suffix, reclaimed before it is made.
ReplaceOptions replace_with_temp_suffix(const std::string& suffix);

// options with what opening the file for writing would do, wherever the atomic write would
// do otherwise: a read-only file is kept, a link is written through, and a folder without
// room for a temporary (or a rename that is refused) gets the file rewritten in place.
ReplaceOptions with_open_for_writing_rules(ReplaceOptions options);

enum class ReplaceResult {
    ready,          // begin: the target can be written; finish writes it
    replaced,       // the content is in place
    not_created,    // neither a temporary nor (where allowed) the target could be opened
    not_writable,   // the target cannot be opened for writing (with keep_unwritable, or a device); it is kept
    not_a_file,     // a directory, a block device or a socket: never written
    no_reader,      // a FIFO that nobody reads: writing would wait for one
    terminal,       // refuse_own_terminal: the program's own terminal
    write_failed,   // the content could not be written whole; a replaced file's old content is kept
};

// One write of a file in two steps, so that a caller finds out that the target can be
// written before it does the work that makes the content: begin opens what the content will
// go to (the temporary, or the device or FIFO itself), finish writes it. Dropped before
// finish, it leaves the target as it was and no temporary behind.
class FileReplacement {
public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement() { abandon(); }

    // ready, or why the target cannot be written (errno says what the system said). A host
    // path is taken as it is; its folder is what comes before its last '/'.
    ReplaceResult begin(const std::string& host_target, const ReplaceOptions& options);
    ReplaceResult begin_dos(const std::string& dos_target, const ReplaceOptions& options);
    // write puts the whole content into the open file; it returns false when it could not (a
    // read of its own that failed). Its writes are checked here as well, up to the disk. It
    // is called a second time, on the target itself, when the rename over the target is
    // refused and an in-place write is allowed. After a failure of the system's, errno says
    // what it was.
    ReplaceResult finish(const std::function<bool(DosFile*)>& write);
    // Removes the temporary and closes what begin opened; the target is left as it was.
    void abandon();

    // What the target is, links followed (missing for a new file).
    FileKind kind() const { return kind_; }
    // The content goes into the target itself: a failed write leaves it cut short.
    bool in_place() const { return mode_ == Mode::in_place_file || mode_ == Mode::in_place_stream; }

private:
    enum class Mode { none, temp, in_place_file, in_place_stream };
    ReplaceResult open_stream(const std::string& host, const ReplaceOptions& options);
    ReplaceResult open_in_place(const std::string& host);
    ReplaceResult rewrite_in_place(const std::function<bool(DosFile*)>& write);

    Mode mode_ = Mode::none;
    FileKind kind_ = FileKind::missing;
    bool in_place_allowed_ = false;
    std::string host_, temp_;
    DosFile* file_ = nullptr;
    int lock_fd_ = -1;   // holds the temporary's lock until it is renamed or removed
};

// begin and finish at once.
ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write);
ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write);
