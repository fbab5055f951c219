// Least privilege once the I/O ports are granted. The port permission stays with the
// process; nothing else of root or of the raw-I/O capability does.
#pragma once
#include <string>

// Started through sudo (real user root, SUDO_UID and SUDO_GID set): becomes the invoking
// user, with that user's groups, for good. HOME then names that user's home when it named
// root's, so the default drive C: and chip file are the user's. Then, unless the process is
// still root, every capability is dropped from the effective, permitted, inheritable and
// ambient sets. False with one plain line in error when that cannot be done in full; the
// caller must not go on.
bool privilege_drop(std::string& error);
