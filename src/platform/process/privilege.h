// Least privilege once the I/O ports are granted. The port permission, and the real-time
// scheduling taken for the device runs (platform/realtime.h), stay with the process; nothing
// else of root or of the capabilities does.
#pragma once
#include <optional>
#include <string>

// Who started sudo, as sudo tells it: SUDO_UID and SUDO_GID, each absent when not set.
struct SudoCaller {
    std::optional<std::string> uid, gid;
};

// Started through sudo (real user root, SUDO_UID or SUDO_GID set): becomes the invoking
// user, with that user's groups, for good. home (the value of HOME, "" when unset) then names
// that user's home when it named root's, and HOME in the environment with it, so the default
// drive C: and chip file are the user's. Then, unless the process is still root, every
// capability is dropped from the effective, permitted, inheritable and ambient sets. False
// with one plain line in error when that cannot be done in full; the caller must not go on.
bool privilege_drop(const SudoCaller& caller, std::string& home, std::string& error);
