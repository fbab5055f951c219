// Every file the program writes is reached through here, so that a name another user planted
// in a folder they share with us (/tmp) never turns a write of ours into a write of theirs. The
// rules are the kernel's fs.protected_symlinks and fs.protected_regular, applied by the program
// itself whatever the machine's setting:
//  - in a sticky, world-writable folder a symbolic link is followed only when it belongs to the
//    program's user or to the folder's owner; this holds for every link on the way, not only the
//    last one;
//  - an existing file in such a folder that belongs to neither is never written: not opened for
//    writing, not replaced, not removed;
//  - a device reached through a link of another user (neither the program's user nor root) is
//    never opened for writing.
// The program's user is the one the system checks file access for (the file-system user, the
// effective user in practice).
//
// A path is walked one name at a time, each looked at and opened relative to a descriptor of
// the folder before it, never by a path that could change in between; a link's text is read
// from the link itself once the rules have let it be followed. The folder of the last name
// stays open, and whatever is done there next (opened, a temporary made, renamed into place)
// is done relative to it.
//
// Temporaries beside a target are named a prefix and six random letters and digits, made
// exclusively and locked while they are written. A later run reclaims only those that belong to
// its user, are regular files with one link and that no process holds locked; anything else of
// that name is left alone.
#pragma once
#include <cstdint>
#include <string>

struct stat;

class SafePath {
public:
    enum class Walk {
        ok,        // folder() holds name(); what has the name, if anything, may be written
        refused,   // a rule keeps it: refusal() says which
        failed,    // errno says why (a folder on the way missing: ENOENT; links in a loop: ELOOP)
    };

    SafePath() = default;
    ~SafePath();
    SafePath(const SafePath&) = delete;
    SafePath& operator=(const SafePath&) = delete;

    // Walks a host path (relative to the working directory unless it starts with '/'). With
    // follow_last a link at the last name is followed as an open would follow it (to a name that
    // need not exist yet); otherwise the link itself is what the name holds.
    Walk walk(const std::string& path, bool follow_last);

    // After an ok walk: the folder and the last name in it.
    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    // What has the name, as the walk found it (a link not followed is a link).
    bool exists() const { return exists_; }
    unsigned mode() const { return mode_; }   // its type and permission bits (st_mode)
    uint32_t owner() const { return owner_; }
    uint32_t group() const { return group_; }
    // The text of the last link followed on the way ("" for none).
    const std::string& last_link() const { return last_link_; }
    // The last name of the path was itself a link, followed (not a folder on the way).
    bool last_was_link() const { return last_was_link_; }

    // Opens the name as open(2) would with flags (O_WRONLY or O_RDWR, O_CREAT, O_EXCL, O_TRUNC,
    // O_APPEND, O_NONBLOCK), under the rules: never through a link swapped in since the walk, a
    // new file made exclusively, an existing one checked on the descriptor itself before anything
    // is cut from it. The descriptor, or -1 with errno (EACCES with refusal() for what a rule keeps).
    int open(int flags, unsigned mode);

    // A new locked temporary in the folder, prefix and six random characters, opened for reading
    // and writing; first the temporaries of the series that a killed run of this user left are
    // reclaimed. The descriptor, with the temporary's name and a second descriptor that holds its
    // lock until it is closed (-1 where the file system has no locks: the temporary is then only
    // never reclaimed); -1 with errno when none can be made.
    int make_temp(const std::string& prefix, unsigned mode, std::string& temp, int& lock_fd);
    // Puts the temporary at the name. Over what the walk found there (which the rules let be
    // replaced); where it found nothing, only while nothing has the name: false with EEXIST when
    // something took it meanwhile (look() then says what), so the first of several wins.
    bool install(const std::string& temp);
    // Takes the temporary away again.
    void remove(const std::string& temp);
    // Looks at the name again, where it was found (after install found it taken): ok, refused or
    // failed as for walk.
    Walk look();

    // After refused: e.g. "/tmp/s/dump.bin is a link of user alice in a shared folder; not
    // followed". refusal_line puts what (say "the port log", may be "") before it and the path
    // that was asked for, when that is not the one refused.
    bool refused() const { return !refusal_.empty(); }
    std::string refusal() const { return refused_at_ + " " + refusal_; }
    std::string refusal_line(const std::string& what, const std::string& asked) const;

private:
    void close_folder();
    void take_facts(const struct stat& st);   // what has the name
    // The walk's end: the folder (now held) and the last name in it, st what has it (nullptr: nothing).
    Walk found(int dir, const std::string& name, const std::string& shown, const struct stat* st);
    Walk decide();   // the rules on what the name holds, the folder's facts at hand
    Walk refuse(const std::string& at, const std::string& why);

    int folder_ = -1;
    std::string name_, shown_;
    bool exists_ = false;
    unsigned mode_ = 0;
    uint32_t owner_ = 0, group_ = 0;
    int links_ = 0;   // followed on the way, against a loop
    std::string last_link_;
    bool last_was_link_ = false;
    bool magic_ = false;           // the last name is the system's own link to an open file (/proc/self/fd/N)
    bool foreign_link_ = false;    // a link of another user (neither ours nor root's) was followed
    uint32_t foreign_owner_ = 0;
    uint32_t user_ = 0;
    std::string refused_at_, refusal_;
};

// "user alice", or "uid 61234" for a user the user database has no name for.
std::string user_text(uint32_t uid);

// The prefix of every temporary the program makes beside a file it writes.
inline constexpr const char* SAFE_TEMP_PREFIX = ".bprom-";

// Makes the folder path and each missing one above it (as mkdir -p would), every one relative
// to the folder that a walk under the rules above reached: no link of another user in a shared
// folder is followed to make one. False with the folder that could not be made in failed_at
// and why (a rule's refusal, or what the system said) in why.
bool safe_make_folders(const std::string& path, unsigned mode, std::string& failed_at, std::string& why);
