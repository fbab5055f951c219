// The chip file as the operator may have left it: what opening it does with each kind of
// file under its name, and that the message names what the file is.
#include "sim/chip_file.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/pc/safe_path.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

class ChipFileTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        dir = tmp / "chips";
        // Another user (the unreadable case) must reach the folder to find the file refused.
        fs::permissions(tmp, rx);
    }
    // The group's bits too: the file-system group stays root's.
    const fs::perms rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    fs::path dir;
};

TEST_F(ChipFileTest, EachKindOfFileUnderTheName) {
    const std::vector<uint8_t> good(512, 0x05);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;   // "" when the file is taken; PATH stands for its path
        bool as_other_user = false;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, ""},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "gone", p); },
         "the chip file PATH is a symbolic link to nothing (" + (dir / "gone").string() + " does not exist)"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "the chip file PATH is a FIFO, not a regular file"},
        {"link to a FIFO",
         [&](const fs::path& p) {
             ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
             fs::create_symlink(dir / "fifo", p);
         },
         "the chip file PATH is a symbolic link to a FIFO, not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "the chip file PATH is a folder, not a regular file"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         "the chip file PATH is a symbolic link to a device, not a regular file"},
        {"wrong size", [&](const fs::path& p) { write_host_file(p.string(), std::vector<uint8_t>(100, 0)); },
         "the chip file PATH is 100 bytes; it must be exactly 512 bytes for the MH74S571 in the socket (BPROM_SIM_TYPE)"},
        {"unreadable",
         [&](const fs::path& p) {
             write_host_file(p.string(), good);
             fs::permissions(p, fs::perms::owner_write);
         },
         "cannot open the chip file PATH: Permission denied", true},
        {"link to a good file",
         [&](const fs::path& p) {
             write_host_file((dir / "real.chip").string(), good);
             fs::create_symlink("real.chip", p);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::permissions(dir, rx);
        const fs::path path = dir / "socket.chip";
        c.make(path);
        const auto type_before = fs::symlink_status(path).type();

        ChipFile chip;
        std::string error;
        // Root reads any file: the unreadable case is tried as nobody.
        const bool switch_user = c.as_other_user && geteuid() == 0;
        const int before = switch_user ? setfsuid(65534) : 0;
        const bool opened = chip.open(path.string(), error);
        if (switch_user) setfsuid(static_cast<uid_t>(before));

        std::string expected = c.error;
        if (const size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path.string());
        EXPECT_EQ(error, expected);
        EXPECT_EQ(opened, expected.empty());
        if (!opened) {
            // Left as it was: nothing made under the name or where a link leads.
            EXPECT_EQ(fs::symlink_status(path).type(), type_before);
            EXPECT_FALSE(fs::exists(dir / "gone"));
            continue;
        }
        const bool linked = fs::is_symlink(path);
        EXPECT_EQ(chip.get(3), linked ? 0x05 : 0x00);
        EXPECT_TRUE(chip.put(3, 0x0F));
        EXPECT_EQ(fs::is_symlink(path), linked);   // a link stays a link; its file gets the byte
        std::vector<uint8_t> now = linked ? good : std::vector<uint8_t>(512, 0);
        now[3] = 0x0F;
        EXPECT_EQ(read_host_file(path.string()), now);
    }
}

// A folder on the way that is a link (a /home that links elsewhere, a linked data folder) is
// just a folder: the chip file is made through it, and what lies there is named as itself.
TEST_F(ChipFileTest, AFolderOnTheWayMayBeALink) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink("real", dir / "lnk");
    {
        ChipFile chip;
        std::string error;
        EXPECT_TRUE(chip.open((dir / "lnk" / "socket.chip").string(), error)) << error;
        EXPECT_EQ(read_host_file((dir / "real" / "socket.chip").string()), std::vector<uint8_t>(512, 0));
    }
    {
        ChipFile chip;
        std::string error;
        const fs::path own = dir / "lnk" / "data" / "bprom" / "socket.chip";
        EXPECT_TRUE(chip.open(own.string(), error, true)) << error;
        EXPECT_TRUE(fs::is_regular_file(dir / "real" / "data" / "bprom" / "socket.chip"));
    }
    ASSERT_EQ(mkfifo((dir / "real" / "f").c_str(), 0644), 0);
    ChipFile chip;
    std::string error;
    EXPECT_FALSE(chip.open((dir / "lnk" / "f").string(), error));
    EXPECT_EQ(error, "the chip file " + (dir / "lnk" / "f").string() + " is a FIFO, not a regular file");
}

// The program's own folders are made under the rules of every write: a link another user put
// in a shared folder is not followed to make one, and nothing is made where it leads.
TEST_F(ChipFileTest, FoldersAreNotMadeThroughAnotherUsersLinkInASharedFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const fs::path shared = tmp / "shared", target = tmp / "theirs";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(target);
    fs::create_directory_symlink(target, shared / "x");
    ASSERT_EQ(lchown((shared / "x").c_str(), 65534, 65534), 0);
    ChipFile chip;
    std::string error;
    const fs::path own = shared / "x" / "bprom" / "socket.chip";
    EXPECT_FALSE(chip.open(own.string(), error, true));
    EXPECT_EQ(error, "cannot make the folder " + (shared / "x").string() + " for the chip file: " + (shared / "x").string() +
                         " is a link of " + user_text(65534) + " in a shared folder; not followed");
    EXPECT_TRUE(fs::is_empty(target));
}

// Only the program's own data folder is made for the chip file; a folder in a named path that
// does not exist is said, not made. A folder that cannot be made is named with the reason.
TEST_F(ChipFileTest, OnlyTheOwnFolderIsMadeAndAFailureNamesTheFolder) {
    const fs::path named = tmp / "typo" / "deeper" / "socket.chip";
    {
        ChipFile chip;
        std::string error;
        EXPECT_FALSE(chip.open(named.string(), error));
        EXPECT_EQ(error, "cannot make the chip file " + named.string() + ": its folder " +
                             named.parent_path().string() + " does not exist");
        EXPECT_FALSE(fs::exists(tmp / "typo"));
    }
    {
        ChipFile chip;
        std::string error;
        EXPECT_TRUE(chip.open(named.string(), error, true)) << error;
        EXPECT_EQ(read_host_file(named.string()), std::vector<uint8_t>(512, 0));
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    const fs::path locked = tmp / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, rx);
    const fs::path own = locked / "data" / "bprom" / "socket.chip";
    ChipFile chip;
    std::string error;
    const int before = setfsuid(65534);
    const bool opened = chip.open(own.string(), error, true);
    setfsuid(static_cast<uid_t>(before));
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, "cannot make the folder " + (locked / "data").string() + " for the chip file: Permission denied");
}
