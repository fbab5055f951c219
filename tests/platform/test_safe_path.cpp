// The rules for names in folders that other users share, as every writer of the program meets
// them: which links are followed and which files may be written, on every name of a path; what
// a name planted between the look and the open or the rename gets; which leftovers of the
// temporaries' form are reclaimed. Other users are uids with no entry in the user database.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/pc/safe_path.h"
#include "support/file_content.h"
#include "support/fixture.h"
#include "support/other_users.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace {

class SafePathTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
        alice = free_uid(0);
        bob = free_uid(1);
        fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        shared = tmp / "shared";   // as /tmp is: root's, sticky, open to all
        folder(shared, 0, 01777);
        alices_shared = tmp / "alices-shared";   // a sticky folder of alice's own
        folder(alices_shared, alice, 01777);
        alices = tmp / "alices";   // alice's folder, which nobody else may write
        folder(alices, alice, 0755);
        secret = tmp / "private";
        folder(secret, 0, 0700);
        put(secret / "precious", "precious", 0);
    }

    void folder(const fs::path& p, uint32_t owner, unsigned mode) const {
        fs::create_directory(p);
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    }
    void put(const fs::path& p, const std::string& text, uint32_t owner) const {
        std::ofstream(p, std::ios::binary) << text;
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(p.c_str(), 0666), 0);
    }
    void link(const fs::path& to, const fs::path& at, uint32_t owner) const {
        fs::create_symlink(to, at);
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
    }
    std::string theirs(uint32_t uid) const { return "uid " + std::to_string(uid); }

    uint32_t alice = 0, bob = 0;
    fs::path shared, alices_shared, alices, secret;
};

// What a walk and an open for writing make of each kind of name, for the program's user root
// and, where noted, for alice: the file the write reaches, or the line of the refusal.
TEST_F(SafePathTest, LinksAndFilesOfOthersInSharedFoldersAreRefusedOnEveryName) {
    SKIP_UNLESS(make_null_device(tmp / "null"));
    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path path;
        uint32_t as = 0;               // the program's user
        fs::path reaches;              // empty: refused with line
        std::string line;
    };
    const std::string a = theirs(alice), b = theirs(bob);
    const Case cases[] = {
        {"a file of one's own in a shared folder", [&] { put(shared / "mine", "x", 0); }, shared / "mine", 0,
         shared / "mine", ""},
        {"a new name in a shared folder", [] {}, shared / "new", 0, shared / "new", ""},
        {"another user's file in a shared folder", [&] { put(shared / "f", "x", alice); }, shared / "f", 0, {},
         (shared / "f").string() + " is a file of " + a + " in a shared folder; not written"},
        {"another user's FIFO in a shared folder",
         [&] {
             ASSERT_TRUE(make_fifo(shared / "fifo"));
             ASSERT_EQ(chown((shared / "fifo").c_str(), alice, alice), 0);
         },
         shared / "fifo", 0, {}, (shared / "fifo").string() + " is a FIFO of " + a + " in a shared folder; not written"},
        {"another user's link to a private file", [&] { link(secret / "precious", shared / "l", alice); }, shared / "l",
         0, {}, (shared / "l").string() + " is a link of " + a + " in a shared folder; not followed"},
        {"another user's link to nothing", [&] { link(secret / "made", shared / "l", alice); }, shared / "l", 0, {},
         (shared / "l").string() + " is a link of " + a + " in a shared folder; not followed"},
        {"another user's link to a folder, on the way",
         [&] { link(secret, shared / "d", alice); }, shared / "d" / "precious", 0, {},
         (shared / "d").string() + " is a link of " + a + " in a shared folder; not followed"},
        {"one's own link to another user's link",
         [&] {
             link(shared / "theirs", shared / "mine", 0);
             link(secret / "precious", shared / "theirs", alice);
         },
         shared / "mine", 0, {}, (shared / "theirs").string() + " is a link of " + a + " in a shared folder; not followed"},
        {"one's own link in a shared folder", [&] { link(secret / "precious", shared / "l", 0); }, shared / "l", 0,
         secret / "precious", ""},
        {"the folder owner's link in a shared folder", [&] { link(secret / "precious", alices_shared / "l", alice); },
         alices_shared / "l", 0, secret / "precious", ""},
        {"another user's link in a folder of theirs that nobody else writes",
         [&] { link(shared / "target", alices / "l", alice); }, alices / "l", 0, shared / "target", ""},
        {"a device behind another user's link", [&] { link(tmp / "null", alices / "dev", alice); }, alices / "dev", 0,
         {}, (tmp / "null").string() + " is a device reached through a link of " + a + "; not written"},
        {"a device behind one's own link", [&] { link(tmp / "null", shared / "dev", 0); }, shared / "dev", 0, tmp / "null", ""},
        {"as alice: bob's link in a shared folder", [&] { link(alices / "x", shared / "l", bob); }, shared / "l", alice,
         {}, (shared / "l").string() + " is a link of " + b + " in a shared folder; not followed"},
        {"as alice: her own link there", [&] { link(alices / "x", shared / "l", alice); }, shared / "l", alice,
         alices / "x", ""},
        {"as alice: the folder owner's file there", [&] { put(shared / "f", "x", 0); }, shared / "f", alice, shared / "f", ""},
        {"as alice: bob's file there", [&] { put(shared / "f", "x", bob); }, shared / "f", alice, {},
         (shared / "f").string() + " is a file of " + b + " in a shared folder; not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& p : {shared, alices_shared, alices})
            for (const auto& e : fs::directory_iterator(p)) fs::remove(e.path());
        c.plant();
        const std::string precious_before = file_content(secret / "precious");
        SafePath path;
        const uid_t was = static_cast<uid_t>(setfsuid(c.as));
        const SafePath::Walk walked = path.walk(c.path.string(), true);
        const int fd = walked == SafePath::Walk::ok ? path.open(O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644) : -1;
        setfsuid(was);
        if (c.reaches.empty()) {
            EXPECT_EQ(walked, SafePath::Walk::refused);
            EXPECT_TRUE(path.refused());
            EXPECT_EQ(path.refusal(), c.line);
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_EQ(walked, SafePath::Walk::ok) << path.refusal();
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat opened {}, reached {};
            ASSERT_EQ(fstat(fd, &opened), 0);
            ASSERT_EQ(stat(c.reaches.c_str(), &reached), 0);
            EXPECT_EQ(opened.st_ino, reached.st_ino);
            close(fd);
        }
        EXPECT_EQ(file_content(secret / "precious"), precious_before);
        EXPECT_FALSE(fs::exists(secret / "made"));
    }
}

// A name that another user makes between the walk, which found nothing, and the open or the
// rename: their file is found out on what was opened, before anything is cut from it, and a
// temporary is never renamed over it.
TEST_F(SafePathTest, ANamePlantedAfterTheLookIsNotWrittenNorReplaced) {
    const fs::path target = shared / "out.bin";
    SafePath path;
    ASSERT_EQ(path.walk(target.string(), true), SafePath::Walk::ok);
    EXPECT_FALSE(path.exists());
    put(target, "theirs", alice);
    EXPECT_EQ(path.open(O_WRONLY | O_CREAT | O_TRUNC, 0644), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(path.refusal(), target.string() + " is a file of " + theirs(alice) + " in a shared folder; not written");
    EXPECT_EQ(file_content(target), "theirs");

    fs::remove(target);
    SafePath again;
    ASSERT_EQ(again.walk(target.string(), true), SafePath::Walk::ok);
    std::string temp;
    int lock = -1;
    const int fd = again.make_temp(".bprom-", 0644, temp, lock);
    ASSERT_GE(fd, 0);
    put(target, "theirs", alice);
    EXPECT_FALSE(again.install(temp));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(again.look(), SafePath::Walk::refused);
    again.remove(temp);
    close(fd);
    close(lock);
    EXPECT_EQ(file_content(target), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

// Of the names of the temporaries' form that nobody holds locked, only the user's own regular
// files with one link are reclaimed; another user's file, a second name of one's own file, a
// link and a FIFO stay, and so does one a living writer holds.
TEST_F(SafePathTest, OnlyTheUsersOwnUnlockedLeftoversAreReclaimed) {
    put(shared / ".bprom-Alice1", "alice's", alice);
    put(shared / ".bprom-Mine01", "a killed run's", 0);
    put(shared / ".bprom-Two001", "kept by its other name", 0);
    fs::create_hard_link(shared / ".bprom-Two001", shared / "other-name");
    link(secret / "precious", shared / ".bprom-Link01", 0);
    ASSERT_TRUE(make_fifo(shared / ".bprom-Fifo01"));
    put(shared / ".bprom-Held01", "a living writer's", 0);
    const int held = open((shared / ".bprom-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    SafePath path;
    ASSERT_EQ(path.walk((shared / "out.bin").string(), true), SafePath::Walk::ok);
    std::string temp;
    int lock = -1;
    const int fd = path.make_temp(".bprom-", 0644, temp, lock);
    ASSERT_GE(fd, 0);
    path.remove(temp);
    close(fd);
    close(lock);
    close(held);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(shared)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".bprom-Alice1", ".bprom-Two001", "other-name", ".bprom-Link01",
                                           ".bprom-Fifo01", ".bprom-Held01"}));
    EXPECT_EQ(file_content(shared / ".bprom-Alice1"), "alice's");
    EXPECT_EQ(file_content(secret / "precious"), "precious");
}

// The system's own links to what the process has open are followed by the system: a pipe
// behind /proc/self/fd is written as the pipe it is.
TEST_F(SafePathTest, TheProcessesOwnDescriptorsAreFollowedByTheSystem) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    SafePath path;
    ASSERT_EQ(path.walk("/dev/fd/" + std::to_string(p[1]), true), SafePath::Walk::ok) << path.refusal();
    EXPECT_TRUE(S_ISFIFO(path.mode()));
    const int fd = path.open(O_WRONLY | O_NONBLOCK, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fd);
    close(p[0]);
    close(p[1]);
}

}  // namespace
