// Other users by number only, for tests of what the program does with their files and links:
// user ids that the user database has no entry for (nor a group of the same number), so that no
// account is made and the program's messages name them by number. Files are given to them with
// chown; the program runs as one of them through setpriv.
#pragma once
#include <cstdint>
#include <string>

// The n-th such id from 61000 up (n from 0), the same on every call.
uint32_t free_uid(int n = 0);

// The shell words that run a command as that user and group with no other groups:
// "setpriv --reuid=61000 --regid=61000 --clear-groups --".
std::string as_user(uint32_t uid);
