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
//
// The path is walked under the rules for shared folders (platform/pc/safe_path.h): a link or a
// file that another user planted in a sticky folder is refused, and so is a device behind a
// link of theirs. Temporaries are locked while they are written; one that a killed run of the
// same user left is reclaimed by the next.
#pragma once
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pc/safe_path.h"

struct ReplaceOptions {
    // When the folder takes no new file, or the rename over the target is refused (the file of
    // a sticky folder's owner), the target, if it can be opened for writing, is rewritten in
    // place instead: the content gets there, though a failure halfway then leaves it cut short.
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


// options with what opening the file for writing would do, wherever the atomic write would
// do otherwise: a read-only file is kept, a link is written through, and a folder without
// room for a temporary (or a rename that is refused) gets the file rewritten in place.
ReplaceOptions with_open_for_writing_rules(ReplaceOptions options = {});

enum class ReplaceResult {
    ready,          // begin: the target can be written; finish writes it
    replaced,       // the content is in place
    not_created,    // neither a temporary nor (where allowed) the target could be opened
    not_writable,   // the target cannot be opened for writing (with keep_unwritable, or a device); it is kept
    refused,        // a name another user planted in a shared folder, or a device behind their link (refusal_line)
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
    // After refused: the one line that says which name and which rule, with the target as it
    // was asked for ("" when it is the name refused).
    std::string refusal_line(const std::string& asked) const { return path_.refusal_line("", asked); }
    // The content goes into the target itself: a failed write leaves it cut short.
    bool in_place() const { return mode_ == Mode::in_place_file || mode_ == Mode::in_place_stream; }

private:
    enum class Mode { none, temp, in_place_file, in_place_stream };
    ReplaceResult open_stream(const ReplaceOptions& options);
    ReplaceResult open_in_place();
    ReplaceResult rewrite_in_place(const std::function<bool(DosFile*)>& write);
    ReplaceResult put_in_place();

    Mode mode_ = Mode::none;
    FileKind kind_ = FileKind::missing;
    bool in_place_allowed_ = false;
    SafePath path_;      // the target's folder and name, walked under the rules
    std::string temp_;   // the temporary's name in that folder
    DosFile* file_ = nullptr;
    int lock_fd_ = -1;   // holds the temporary's lock until it is renamed or removed
};

// begin and finish at once.
ReplaceResult dos_replace_file(const std::string& target, const ReplaceOptions& options,
                               const std::function<bool(DosFile*)>& write);
ReplaceResult host_replace_file(const std::string& target, const ReplaceOptions& options,
                                const std::function<bool(DosFile*)>& write);
