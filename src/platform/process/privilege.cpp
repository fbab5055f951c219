/*
 * Gives up privileges in two steps that must run in this order: a process started through sudo
 * becomes the calling user, then whatever is no longer root empties its capability sets. Each step
 * reads the result back from the kernel instead of relying on return codes alone. The first
 * failure stops the sequence with a message in error, possibly with the identity already partly
 * changed, so a false result cannot be treated as nothing having happened.
 */
#include "platform/process/privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// A plain decimal id; no sign, no blanks, not the "no id" value (uid_t)-1.
bool parse_id(const char* text, unsigned long& id) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtoul sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // With a 32-bit uid_t, 4294967294 passes and 4294967295 is refused; the set-id calls read that
    // last value as "leave unchanged".
    if (errno || *end || v >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return false;
    id = v;
    return true;
}

std::string why(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

const char* text_of(const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; }

bool become_sudo_user(const SudoCaller& caller, std::string& home_var, std::string& error) {
    if (getuid() != 0) return true;
    // Only both missing counts as no sudo. With just one set, parse_id gets nullptr for the other
    // and the drop fails.
    if (!caller.uid && !caller.gid) return true;   // root by login, not through sudo: nobody else to become
    unsigned long uid = 0, gid = 0;
    if (!parse_id(text_of(caller.uid), uid) || !parse_id(text_of(caller.gid), gid)) {
        error = "SUDO_UID and SUDO_GID do not name the user and group who started sudo; refusing to run on as root";
        return false;
    }
    if (uid == 0) return true;   // sudo from root

    const passwd* pw = getpwuid(static_cast<uid_t>(uid));
    // Copied now, because the later getpwuid(0) may overwrite the record pw points to.
    const std::string home = pw && pw->pw_dir ? pw->pw_dir : "";
    int rc;
    if (pw && pw->pw_name)
        rc = initgroups(pw->pw_name, static_cast<gid_t>(gid));
    else {
        // Without a passwd entry there is no name to look groups up by, so the list shrinks to
        // this one group and root's extra groups still go.
        const gid_t only = static_cast<gid_t>(gid);
        rc = setgroups(1, &only);
    }
    if (rc != 0) {
        error = why("cannot take the groups of the user who started sudo");
        return false;
    }
    // Group first: once the user id is gone, the group can no longer be changed.
    if (setresgid(static_cast<gid_t>(gid), static_cast<gid_t>(gid), static_cast<gid_t>(gid)) != 0) {
        error = why("cannot become the group of the user who started sudo");
        return false;
    }
    // Real, effective and saved ids all change; a saved id left at 0 would let the process switch
    // back to root.
    if (setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0) {
        error = why("cannot become the user who started sudo");
        return false;
    }
    uid_t ru, eu, su_;
    gid_t rg, eg, sg_;
    if (getresuid(&ru, &eu, &su_) != 0 || getresgid(&rg, &eg, &sg_) != 0 || ru != uid || eu != uid || su_ != uid ||
        rg != gid || eg != gid || sg_ != gid) {
        error = "the user and group of the user who started sudo did not take hold";
        return false;
    }
    // Both calls are expected to fail; success of either means root is still within reach.
    if (setuid(0) == 0 || seteuid(0) == 0) {
        error = "root could be regained after leaving it; not going on";
        return false;
    }

    // sudo usually leaves HOME at root's; the user's files belong under the user's home. The
    // environment changes too, for the programs the interpreter starts.
    const passwd* root = getpwuid(0);
    // A HOME that names some other folder was chosen on purpose and is kept. An empty one counts
    // as root's.
    const bool roots_home = home_var.empty() || (root && root->pw_dir && home_var == root->pw_dir);
    if (roots_home && !home.empty()) {
        home_var = home;
        setenv("HOME", home.c_str(), 1);
    }
    return true;
}

bool get_caps(__user_cap_data_struct (&data)[2]) {
    // Version 3 splits each 64-bit set over two 32-bit structures, hence the array of two; pid 0
    // means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool drop_capabilities(std::string& error) {
    // Reached as root after a root login or sudo from root, where become_sudo_user changes
    // nothing.
    if (geteuid() == 0) return true;   // root keeps what its user id gives it
    // Ambient capabilities would pass to every program the interpreter starts.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        error = why("cannot clear the ambient capabilities");
        return false;
    }
    __user_cap_data_struct data[2] = {};
    if (!get_caps(data)) {
        error = why("cannot read the process capabilities");
        return false;
    }
    bool any = false;
    for (const auto& d : data) any = any || d.effective || d.permitted || d.inheritable;
    if (any) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0) {
            error = why("cannot drop the process capabilities");
            return false;
        }
        // Read again so that success rests on what the kernel now reports, not on what was asked
        // for.
        if (!get_caps(data)) {
            error = why("cannot read the process capabilities");
            return false;
        }
        for (const auto& d : data)
            if (d.effective || d.permitted || d.inheritable) {
                error = "the process capabilities could not all be dropped";
                return false;
            }
    }
    return true;
}
}  // namespace

// The user change comes first because it needs root's privileges to set groups and ids; && keeps
// the second step from running after a failure.
bool privilege_drop(const SudoCaller& caller, std::string& home, std::string& error) {
    return become_sudo_user(caller, home, error) && drop_capabilities(error);
}
