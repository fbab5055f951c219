// Replacing a file whole through a temporary beside it: what is left after a failure, what a
// link at a temporary name gets, the in-place rewrite for a folder that takes no new file, and
// the rules of an open for writing where they are asked for (links followed, read-only kept).
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/dos/file_replace.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {
// A numbered series of temporary names, as the save screen has, up to count of them.
ReplaceOptions series(int count) {
    ReplaceOptions o;
    o.temp_name = [count](const std::string&, int attempt) {
        return attempt < count ? "TMP" + std::to_string(attempt) + ".$$$" : std::string();
    };
    return o;
}

std::function<bool(DosFile*)> writes(const std::string& text) {
    return [text](DosFile* f) { return dos_write(f, text.data(), text.size()) == text.size(); };
}
}  // namespace

class FileReplaceTest : public BpromTest {
protected:
    fs::path dir() const { return drive_c / "SUB"; }
    fs::path target() const { return dir() / "T.BIN"; }
    void SetUp() override {
        BpromTest::SetUp();
        fs::create_directories(dir());
        put(target(), "old content");
    }
    void put(const fs::path& p, const std::string& text) const { std::ofstream(p, std::ios::binary) << text; }
    std::string get(const fs::path& p) const {
        const auto v = read_host_file(p.string());
        return std::string(v.begin(), v.end());
    }
    // Every name in the target's folder (links too, whether or not they lead anywhere).
    std::set<std::string> names() const {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir())) s.insert(e.path().filename().string());
        return s;
    }
};

TEST_F(FileReplaceTest, WritesBesideTheTargetThenReplacesIt) {
    std::set<std::string> seen_while_writing;
    const ReplaceResult r = dos_replace_file("C:\\SUB\\T.BIN", replace_with_temp_suffix(".new"), [&](DosFile* f) {
        seen_while_writing = names();
        return writes("new")(f);
    });
    EXPECT_EQ(r, ReplaceResult::replaced);
    EXPECT_EQ(seen_while_writing, (std::set<std::string>{"T.BIN", "T.BIN.new"}));
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});

    // A new file, and a name relative to the current directory.
    ASSERT_TRUE(dos_chdir("C:\\SUB"));
    EXPECT_EQ(dos_replace_file("NEW.BIN", series(3), writes("x")), ReplaceResult::replaced);
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "NEW.BIN"}));
}

// Each way the content cannot be written whole leaves the old file and no temporary.
TEST_F(FileReplaceTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", series(3), [](DosFile*) { return false; }),
              ReplaceResult::write_failed);
    {
        FileSizeLimit tiny(4);   // the disk is full after 4 bytes
        ASSERT_TRUE(tiny.in_force());
        EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", series(3), writes(std::string(10000, 'x'))),
                  ReplaceResult::write_failed);
        EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", series(3), writes("12345678")), ReplaceResult::write_failed);
    }
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});

    // A folder under the target's name: the rename cannot replace it.
    fs::create_directory(dir() / "D.BIN");
    EXPECT_EQ(dos_replace_file("C:\\SUB\\D.BIN", series(3), writes("x")), ReplaceResult::write_failed);
    EXPECT_TRUE(fs::is_directory(dir() / "D.BIN"));
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "D.BIN"}));
}

// A shared folder: another user left links under the temporary names, one to a file of
// theirs and one that leads nowhere. Neither is written through nor made to lead anywhere.
TEST_F(FileReplaceTest, ALinkAtATemporaryNameIsNeverWrittenThrough) {
    const fs::path victim = tmp / "victim";
    put(victim, "theirs");
    fs::create_symlink(victim, dir() / "TMP0.$$$");
    fs::create_symlink(tmp / "made-elsewhere", dir() / "TMP1.$$$");
    std::set<std::string> seen_while_writing;
    const ReplaceResult r = dos_replace_file("C:\\SUB\\T.BIN", series(3), [&](DosFile* f) {
        seen_while_writing = names();
        return writes("new")(f);
    });
    EXPECT_EQ(r, ReplaceResult::replaced);
    EXPECT_TRUE(seen_while_writing.count("TMP2.$$$"));   // both linked names were passed over
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(get(victim), "theirs");
    EXPECT_FALSE(fs::exists(tmp / "made-elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir() / "TMP0.$$$"));   // not ours to remove
    EXPECT_FALSE(fs::exists(dir() / "TMP2.$$$"));

    // A fixed name is reclaimed: the link goes, never its target.
    fs::create_symlink(victim, dir() / "T.BIN.new");
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", replace_with_temp_suffix(".new"), writes("newer")),
              ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "newer");
    EXPECT_EQ(get(victim), "theirs");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "T.BIN.new")));
}

// Every temporary name taken: the target stays, unless an in-place rewrite is allowed.
TEST_F(FileReplaceTest, NoTemporaryToBeHadRewritesInPlaceOnlyWhenAllowed) {
    put(dir() / "TMP0.$$$", "someone's");
    put(dir() / "TMP1.$$$", "someone's");
    ReplaceOptions o = series(2);
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", o, writes("new")), ReplaceResult::not_created);
    EXPECT_EQ(get(target()), "old content");
    o.in_place_when_no_room = true;
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", o, writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(get(dir() / "TMP0.$$$"), "someone's");
    {
        FileSizeLimit tiny(4);
        ASSERT_TRUE(tiny.in_force());
        EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", o, writes("12345678")), ReplaceResult::write_failed);
    }
    EXPECT_EQ(dos_replace_file("Q:\\T.BIN", o, writes("x")), ReplaceResult::not_created);   // unmapped drive
}

// As an unprivileged user, a folder that takes no new file: a writable target is rewritten in
// place; without the option nothing changes.
TEST_F(FileReplaceTest, AFolderThatTakesNoNewFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    fs::permissions(target(), fs::perms::all);
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    for (const fs::path& p : {tmp, drive_c, dir()}) fs::permissions(p, rx);
    const uid_t before = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    setfsuid(65534);
    ReplaceOptions o = series(1000);
    const ReplaceResult refused = dos_replace_file("C:\\SUB\\T.BIN", o, writes("new"));
    o.in_place_when_no_room = true;
    const ReplaceResult in_place = dos_replace_file("C:\\SUB\\T.BIN", o, writes("new"));
    setfsuid(before);
    EXPECT_EQ(refused, ReplaceResult::not_created);
    EXPECT_EQ(in_place, ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});
}

// A link at the target's name: replaced by a plain file unless links are followed; followed,
// the file it leads to gets the content (made there when missing), the temporary is made
// beside that file, and the link stays.
TEST_F(FileReplaceTest, ALinkAtTheTargetIsFollowedOnlyWhenAsked) {
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directory(elsewhere);
    put(elsewhere / "REAL.BIN", "theirs");
    fs::create_symlink(elsewhere / "REAL.BIN", dir() / "L.BIN");
    EXPECT_EQ(dos_replace_file("C:\\SUB\\L.BIN", series(3), writes("plain")), ReplaceResult::replaced);
    EXPECT_FALSE(fs::is_symlink(dir() / "L.BIN"));
    EXPECT_EQ(get(dir() / "L.BIN"), "plain");
    EXPECT_EQ(get(elsewhere / "REAL.BIN"), "theirs");

    ReplaceOptions follow = series(3);
    follow.follow_links = true;
    fs::remove(dir() / "L.BIN");
    fs::create_symlink("../../elsewhere/REAL.BIN", dir() / "L.BIN");   // relative to the link's folder
    std::set<std::string> beside;
    EXPECT_EQ(dos_replace_file("C:\\SUB\\L.BIN", follow,
                               [&](DosFile* f) {
                                   for (const auto& e : fs::directory_iterator(elsewhere))
                                       beside.insert(e.path().filename().string());
                                   return writes("through")(f);
                               }),
              ReplaceResult::replaced);
    EXPECT_EQ(beside, (std::set<std::string>{"REAL.BIN", "TMP0.$$$"}));
    EXPECT_TRUE(fs::is_symlink(dir() / "L.BIN"));
    EXPECT_EQ(get(elsewhere / "REAL.BIN"), "through");

    fs::create_symlink(elsewhere / "NEW.BIN", dir() / "N.BIN");
    EXPECT_EQ(dos_replace_file("C:\\SUB\\N.BIN", follow, writes("made")), ReplaceResult::replaced);
    EXPECT_TRUE(fs::is_symlink(dir() / "N.BIN"));
    EXPECT_EQ(get(elsewhere / "NEW.BIN"), "made");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "L.BIN", "N.BIN"}));
}

// A target that cannot be opened for writing (here: one that is not a file to write) is kept
// only when asked; the result says so, and nothing is made.
TEST_F(FileReplaceTest, AnUnwritableTargetIsKeptOnlyWhenAsked) {
    fs::create_directory(dir() / "D.BIN");
    ReplaceOptions keep = series(3);
    keep.keep_unwritable = true;
    EXPECT_EQ(dos_replace_file("C:\\SUB\\D.BIN", keep, writes("x")), ReplaceResult::not_writable);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(dos_replace_file("C:\\SUB\\D.BIN", series(3), writes("x")), ReplaceResult::write_failed);
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "D.BIN"}));
    // A missing target is no reason to keep anything.
    EXPECT_EQ(dos_replace_file("C:\\SUB\\NEW.BIN", keep, writes("x")), ReplaceResult::replaced);
    EXPECT_EQ(get(dir() / "NEW.BIN"), "x");
}

// The new file keeps the old one's permission bits, as a rewrite in place would.
TEST_F(FileReplaceTest, TheNewFileKeepsThePermissions) {
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", series(3), writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
}

// A host path is taken as it is: no drive, no case-blind match, a backslash is part of a name.
TEST_F(FileReplaceTest, HostPathsAreTakenAsTheyAre) {
    std::set<std::string> seen_while_writing;
    EXPECT_EQ(host_replace_file((dir() / "t.bin").string(), series(3),
                                [&](DosFile* f) {
                                    seen_while_writing = names();
                                    return writes("lower")(f);
                                }),
              ReplaceResult::replaced);
    EXPECT_EQ(seen_while_writing, (std::set<std::string>{"T.BIN", "TMP0.$$$"}));
    EXPECT_EQ(get(dir() / "t.bin"), "lower");
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(host_replace_file((dir() / "a\\b").string(), series(3), writes("x")), ReplaceResult::replaced);
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "t.bin", "a\\b"}));
    // Relative to the host's working directory; a failure keeps the old file and no temporary.
    fs::current_path(dir());
    EXPECT_EQ(host_replace_file("T.BIN", series(3), [](DosFile*) { return false; }), ReplaceResult::write_failed);
    EXPECT_EQ(host_replace_file("no/such/T.BIN", series(3), writes("x")), ReplaceResult::not_created);
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "t.bin", "a\\b"}));
}
