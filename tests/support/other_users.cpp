/*
 * Finds numbers that neither the user nor the group database knows, keeps them for the life of the
 * process, and builds the setpriv prefix for one.
 */
#include "support/other_users.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

uint32_t free_uid(int n) {
    static std::vector<uint32_t> found;
    for (uint32_t id = found.empty() ? 61000 : found.back() + 1; static_cast<int>(found.size()) <= n; ++id)
        if (!getpwuid(id) && !getgrgid(id)) found.push_back(id);
    return found[static_cast<size_t>(n)];
}

std::string as_user(uint32_t uid) {
    const std::string id = std::to_string(uid);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups --";
}
