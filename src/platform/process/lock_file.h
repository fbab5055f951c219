// An exclusive lock that excludes every process of every user of the machine: flock on a file
// in a folder that all users share (/run/lock), the file naming its holder's process id,
// written once the lock is held so that a refusal can name it.
//
// That folder is world-writable, so hostile ground: a name that is a symbolic link, or
// anything but a regular file with one link, is refused and never written; a missing file is
// made without following anything, open to every user (whoever runs first makes it, and the
// next user's program must be able to lock it too); nothing is truncated before the lock is
// held. A file another user made without write access for all still locks (flock needs only
// a descriptor), but then our process id cannot be written into it. The descriptor is never
// inherited by a child.
#pragma once
#include <functional>
#include <string>

enum class LockStatus { taken, busy, failed };

struct LockAttempt {
    LockStatus status = LockStatus::failed;
    long holder = 0;     // busy: the live process the file names; 0 when it names none
    std::string error;   // failed: "PATH: why"
};

// A lock held: its descriptor, -1 when none.
struct LockFile {
    int fd = -1;
    bool held() const { return fd >= 0; }
};

// Takes the lock of the file at path at once, or says who holds it.
LockAttempt lock_file_take(const std::string& path, LockFile& lock);

// Takes it, waiting while another process holds it; waiting(holder) runs once, when the
// first try finds it held. A termination signal that arrives while it waits ends the program
// (signal_checkpoint). Comes back taken or failed.
LockAttempt lock_file_wait(const std::string& path, LockFile& lock, const std::function<void(long holder)>& waiting);

// Clears the process id from the file (when it could be written) and lets the lock go.
void lock_file_release(LockFile& lock);
