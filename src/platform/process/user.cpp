/*
 * Looks up the real user ID's entry, without consulting HOME.
 */
#include "platform/process/user.h"

#include <pwd.h>
#include <unistd.h>

std::string user_home_folder() {
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir && *pw->pw_dir == '/' ? pw->pw_dir : "";
}
