#include "support/binary_copy.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
struct BinaryCopy {
    fs::path dir;
    std::string binary;

    BinaryCopy() {
        // /tmp, not TMPDIR: that may be a folder of the test user's own.
        std::string templ = "/tmp/bprom-bin-XXXXXX";
        if (!mkdtemp(templ.data())) return;
        dir = templ;
        std::error_code ec;
        // The program's own name is kept: it names the settings file.
        const fs::path copy = dir / fs::path(BPROM_BINARY).filename();
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
        if (!ec) fs::copy_file(BPROM_BINARY, copy, ec);
        if (!ec) fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec, ec);
        if (!ec) binary = copy.string();
    }
    ~BinaryCopy() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};
}  // namespace

const std::string& binary_for_other_users() {
    static const BinaryCopy copy;
    return copy.binary;
}
