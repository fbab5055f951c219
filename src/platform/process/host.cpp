/*
 * Reads the name into a zeroed buffer, its last byte withheld, so a truncated one still ends.
 */
#include "platform/process/host.h"

#include <unistd.h>

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}
