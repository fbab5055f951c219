// The lock that excludes every process of every user: a second holder is refused with the
// first's process id, the lock ends with its holder however it ends, no child inherits it,
// a planted link or other file at its name is refused and left as it was, and a file one
// user made locks for the next. Holders of their own are forked processes, some as nobody.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/process/lock_file.h"
#include "platform/process/signals.h"
#include "support/file_content.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t NOBODY = 65534;

// A process of its own that tries the lock and says how it went ("taken", "busy PID" or
// "failed WHY"), then holds what it took until let_go, or for hold_ms when that is given.
class Holder {
public:
    Holder(const std::string& path, bool as_nobody = false, int hold_ms = 0) {
        int said[2], go[2];
        if (::pipe(said) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::close(go[1]);
            if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                              ::setresuid(NOBODY, NOBODY, NOBODY) != 0))
                _exit(2);
            ::umask(022);
            LockFile lock;
            const LockAttempt a = lock_file_take(path, lock);
            const std::string report = a.status == LockStatus::taken ? "taken"
                                       : a.status == LockStatus::busy ? "busy " + std::to_string(a.holder)
                                                                      : "failed " + a.error;
            [[maybe_unused]] const ssize_t w = ::write(said[1], report.data(), report.size());
            ::close(said[1]);
            if (hold_ms > 0) {
                ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
            } else {
                char c;
                while (::read(go[0], &c, 1) > 0) {
                }
            }
            lock_file_release(lock);
            _exit(0);
        }
        ::close(said[1]);
        ::close(go[0]);
        go_ = go[1];
        char buf[256];
        ssize_t n;
        while ((n = ::read(said[0], buf, sizeof buf)) > 0) report_.append(buf, static_cast<size_t>(n));
        ::close(said[0]);
    }
    ~Holder() { let_go(); }
    pid_t pid() const { return pid_; }
    const std::string& report() const { return report_; }
    // The child lets its lock go and ends; waited for.
    void let_go() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill_hard() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        let_go();
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    std::string report_;
};

class LockFileTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        // As /run/lock: sticky and open to every user, in a folder every user can reach.
        fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        folder = tmp / "locks";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
        path = (folder / "bprom-2E0.lock").string();
    }
    void TearDown() override {
        lock_file_release(mine);
        BpromTest::TearDown();
    }
    fs::path folder;
    std::string path;
    LockFile mine;
};

std::string pid_line(long pid) { return std::to_string(pid) + "\n"; }

bool needs_root() { return ::getuid() != 0; }

TEST_F(LockFileTest, SecondHolderIsRefusedWithTheFirstsProcessId) {
    Holder first(path);
    ASSERT_EQ(first.report(), "taken");
    EXPECT_EQ(file_content(path), pid_line(first.pid())) << "the holder's id, once it holds the lock";

    LockAttempt a = lock_file_take(path, mine);
    EXPECT_EQ(a.status, LockStatus::busy);
    EXPECT_EQ(a.holder, first.pid());
    EXPECT_FALSE(mine.held());

    first.let_go();
    EXPECT_EQ(file_content(path), "") << "let go: the id is cleared";
    a = lock_file_take(path, mine);
    EXPECT_EQ(a.status, LockStatus::taken);
    EXPECT_TRUE(mine.held());
    EXPECT_EQ(file_content(path), pid_line(::getpid()));
    // Our own second try is no second holder.
    EXPECT_EQ(lock_file_take(path, mine).status, LockStatus::taken);
}

TEST_F(LockFileTest, LockEndsWithItsHolderEvenKilledAndItsStaleIdIsOverwritten) {
    Holder first(path);
    ASSERT_EQ(first.report(), "taken");
    const pid_t dead = first.pid();
    first.kill_hard();
    EXPECT_EQ(file_content(path), pid_line(dead)) << "a killed holder clears nothing";
    ASSERT_EQ(lock_file_take(path, mine).status, LockStatus::taken);
    EXPECT_EQ(file_content(path), pid_line(::getpid())) << "the longer stale id is cut off";
}

TEST_F(LockFileTest, RefusalNamesNoProcessThatDoesNotHoldIt) {
    // The file names a process that cannot exist (above the largest pid_max), while a holder
    // that could not write its id holds the lock: no process is named, rather than a wrong one.
    ASSERT_EQ(lock_file_take(path, mine).status, LockStatus::taken);
    lock_file_release(mine);
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "4194305\n", 8), 8);
        ::close(fd);
    }
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_EX), 0);
    const LockAttempt a = lock_file_take(path, mine);
    EXPECT_EQ(a.status, LockStatus::busy);
    EXPECT_EQ(a.holder, 0);
    ::close(reader);
}

TEST_F(LockFileTest, NoChildInheritsTheLock) {
    ASSERT_EQ(lock_file_take(path, mine).status, LockStatus::taken);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    ::usleep(100 * 1000);   // exec'd by now, or about to: either way the descriptor is not its
    lock_file_release(mine);
    // A descriptor the child had kept would hold the lock still.
    const LockAttempt a = lock_file_take(path, mine);
    EXPECT_EQ(a.status, LockStatus::taken) << "held by " << a.holder << " (the child is " << child << ")";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(LockFileTest, AnythingButAPlainFileAtTheNameIsRefusedAndLeftAlone) {
    const fs::path victim = tmp / "passwd";
    const std::string victim_text = "root:x:0:0:root:/root:/bin/bash\n";
    struct Case {
        const char* what;
        void (*plant)(const fs::path& at, const fs::path& victim);
        const char* why;
    };
    const Case cases[] = {
        {"a link to a file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); },
         "symbolic link"},
        {"a link to nothing", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".new", at); },
         "symbolic link"},
        {"a second name of a file", [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); },
         "other names"},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0666); }, "not a regular file"},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        write_host_file(victim.string(), std::vector<uint8_t>(victim_text.begin(), victim_text.end()));
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
        c.plant(path, victim);
        const LockAttempt a = lock_file_take(path, mine);
        EXPECT_EQ(a.status, LockStatus::failed);
        EXPECT_FALSE(mine.held());
        EXPECT_NE(a.error.find(path), std::string::npos) << a.error;
        EXPECT_NE(a.error.find(c.why), std::string::npos) << a.error;
        EXPECT_EQ(file_content(victim), victim_text);
        EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        EXPECT_FALSE(fs::exists(victim.string() + ".new")) << "nothing is made where a link points";
    }
}

TEST_F(LockFileTest, FileOneUserMadeIsOpenToTheNext) {
    if (needs_root()) GTEST_SKIP() << "needs root to run a holder as nobody";
    Holder by_nobody(path, true);
    ASSERT_EQ(by_nobody.report(), "taken");
    by_nobody.let_go();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "made under umask 022, for every user all the same";
}

TEST_F(LockFileTest, AnotherUsersFileWithoutWriteForAllStillExcludes) {
    if (needs_root()) GTEST_SKIP() << "needs root to run a holder as nobody";
    ASSERT_EQ(lock_file_take(path, mine).status, LockStatus::taken);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);   // as a user who made it by hand

    Holder refused(path, true);
    EXPECT_EQ(refused.report(), "busy " + std::to_string(::getpid())) << "nobody cannot write the file, yet it locks";
    refused.let_go();

    lock_file_release(mine);
    Holder holder(path, true);
    ASSERT_EQ(holder.report(), "taken") << "taken on a descriptor for reading only";
    EXPECT_EQ(file_content(path), "") << "nobody could not write its id";
    const LockAttempt a = lock_file_take(path, mine);
    EXPECT_EQ(a.status, LockStatus::busy);
    EXPECT_EQ(a.holder, 0) << "the file names no one: no one is named";
}

TEST_F(LockFileTest, MissingFolderIsAFailureNamingTheFile) {
    const std::string nowhere = (tmp / "gone" / "bprom-2E0.lock").string();
    const LockAttempt a = lock_file_take(nowhere, mine);
    EXPECT_EQ(a.status, LockStatus::failed);
    EXPECT_EQ(a.error, nowhere + ": No such file or directory");
    EXPECT_FALSE(mine.held());
}

// Real time is the point here: another process holds the lock for a while.
TEST_F(LockFileTest, WaitSaysWhoHoldsItOnceAndTakesItWhenLetGo) {
    Holder first(path, false, 300);
    ASSERT_EQ(first.report(), "taken");
    std::vector<long> told;
    const LockAttempt a = lock_file_wait(path, mine, [&](long holder) { told.push_back(holder); });
    EXPECT_EQ(a.status, LockStatus::taken);
    EXPECT_TRUE(mine.held());
    EXPECT_EQ(told, std::vector<long>{first.pid()});
    EXPECT_EQ(file_content(path), pid_line(::getpid()));

    // A free lock is taken without a word.
    lock_file_release(mine);
    told.clear();
    EXPECT_EQ(lock_file_wait(path, mine, [&](long holder) { told.push_back(holder); }).status, LockStatus::taken);
    EXPECT_TRUE(told.empty());
}

TEST_F(LockFileTest, TerminationSignalWhileWaitingEndsTheProgram) {
    signals_install();
    signals_reset();
    Holder first(path);
    ASSERT_EQ(first.report(), "taken");
    const int code = run_until_script_ends([&] { lock_file_wait(path, mine, [](long) { std::raise(SIGTERM); }); });
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_FALSE(mine.held());
    signals_reset();
}

}  // namespace
