// Compiled into every test binary: the programs a test starts take their card's lock in a
// fresh folder of this test process, never in the machine's /run/lock, which belongs to every
// user of the machine; also when a test binary is run by hand. Open to every user as
// /run/lock is, for a program run as another user; in /tmp, which every user can reach. A
// test that needs a folder of its own gives it to the program it starts.
#include "support/test_lock_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {
struct TestLockDir {
    std::string dir;
    pid_t owner = ::getpid();

    TestLockDir() {
        char templ[] = "/tmp/bprom-locks-XXXXXX";
        // Better no program run at all than one that takes the machine's lock.
        if (::mkdtemp(templ) && ::chmod(templ, 01777) == 0) dir = templ;
        ::setenv("BPROM_LOCK_DIR", dir.empty() ? "/nonexistent/bprom-test-locks" : dir.c_str(), 1);
    }
    ~TestLockDir() {
        // Not from a forked child that ends through exit.
        if (dir.empty() || ::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
const TestLockDir the_folder;
}  // namespace

const char* test_lock_dir() { return ::getenv("BPROM_LOCK_DIR"); }
