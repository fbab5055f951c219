// Replacing a file whole through a temporary beside it: what is left after a failure, what a
// link at a temporary name gets, the in-place rewrite for a folder that takes no new file, and
// the rules of an open for writing where they are asked for (links followed, read-only kept).
// What is not a regular file: devices and FIFOs written in place, the rest refused; the
// terminal refused when asked; locked temporaries and their reclaim; a sticky folder.
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/dos/file_replace.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"
#include "support/special_files.h"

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

// A target that cannot be opened for writing (a read-only file, tried where root's rights
// would not hide it) is kept only when asked; the result says so, and nothing is made.
TEST_F(FileReplaceTest, AnUnwritableTargetIsKeptOnlyWhenAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    fs::permissions(target(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& p : {tmp, drive_c, dir()}) fs::permissions(p, fs::perms::all);
    ReplaceOptions keep = series(3);
    keep.keep_unwritable = true;
    const uid_t before = static_cast<uid_t>(setfsuid(65534));
    const ReplaceResult kept = dos_replace_file("C:\\SUB\\T.BIN", keep, writes("x"));
    const int cause = errno;
    // A missing target is no reason to keep anything.
    const ReplaceResult made = dos_replace_file("C:\\SUB\\NEW.BIN", keep, writes("x"));
    const ReplaceResult replaced = dos_replace_file("C:\\SUB\\T.BIN", series(3), writes("y"));
    setfsuid(before);
    EXPECT_EQ(kept, ReplaceResult::not_writable);
    EXPECT_EQ(cause, EACCES);
    EXPECT_EQ(made, ReplaceResult::replaced);
    EXPECT_EQ(get(dir() / "NEW.BIN"), "x");
    EXPECT_EQ(replaced, ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "y");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "NEW.BIN"}));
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

// Only a regular file is replaced. A device or a FIFO is written in place (through a link to
// it too, which stays); a directory, a block device and a socket are refused; a FIFO that
// nobody reads is refused at once, never waited for. Whatever the options, and never with a
// temporary left behind.
TEST_F(FileReplaceTest, OnlyARegularFileIsReplaced) {
    SKIP_UNLESS(make_one_of_each_kind(dir(), ".BIN"));
    fs::create_directory(dir() / "D.BIN");
    fs::create_symlink("NULL.BIN", dir() / "LINK.BIN");
    const std::set<std::string> all = {"T.BIN",    "NULL.BIN", "FULL.BIN",   "BLOCK.BIN", "SOCK.BIN",
                                       "FIFO.BIN", "D.BIN",    "LONELY.BIN", "LINK.BIN"};
    const struct {
        const char* name;
        bool follow;
        ReplaceResult result;
        fs::file_type stays;
        int cause;   // errno after a failure
    } cases[] = {
        {"NULL.BIN", false, ReplaceResult::replaced, fs::file_type::character, 0},
        {"LINK.BIN", true, ReplaceResult::replaced, fs::file_type::symlink, 0},
        {"FULL.BIN", false, ReplaceResult::write_failed, fs::file_type::character, ENOSPC},
        {"LONELY.BIN", false, ReplaceResult::no_reader, fs::file_type::fifo, ENXIO},
        {"BLOCK.BIN", false, ReplaceResult::not_a_file, fs::file_type::block, EINVAL},
        {"SOCK.BIN", false, ReplaceResult::not_a_file, fs::file_type::socket, EINVAL},
        {"D.BIN", false, ReplaceResult::not_a_file, fs::file_type::directory, EISDIR},
    };
    for (const auto& c : cases)
        for (bool open_rules : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (open_rules ? " with the rules of an open" : ""));
            ReplaceOptions o = open_rules ? with_open_for_writing_rules(series(3)) : series(3);
            o.follow_links = o.follow_links || c.follow;
            errno = 0;
            EXPECT_EQ(host_replace_file((dir() / c.name).string(), o, writes(std::string(5000, 'x'))), c.result);
            if (c.cause) {
                EXPECT_EQ(errno, c.cause);
            }
            EXPECT_EQ(fs::symlink_status(dir() / c.name).type(), c.stays);
            EXPECT_EQ(names(), all);
        }
    EXPECT_TRUE(fs::is_character_file(dir() / "NULL.BIN"));
    EXPECT_EQ(get(target()), "old content");
}

// A FIFO with a reader gets the content itself, all of it (more than a pipe holds), through
// one open: the reader sees one writer come and go.
TEST_F(FileReplaceTest, AFifoWithAReaderIsWrittenInPlace) {
    ASSERT_TRUE(make_fifo(dir() / "FIFO.BIN"));
    std::string content;
    for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + "\n";
    FifoReader reader(dir() / "FIFO.BIN");
    ASSERT_TRUE(reader.reading());
    EXPECT_EQ(host_replace_file((dir() / "FIFO.BIN").string(), with_open_for_writing_rules(series(3)), writes(content)),
              ReplaceResult::replaced);
    EXPECT_EQ(reader.done(), content);
    EXPECT_TRUE(fs::is_fifo(dir() / "FIFO.BIN"));
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "FIFO.BIN"}));
}

// begin tells whether the target can be written before the content exists: it holds what the
// content will go to until finish, and dropped before finish it leaves the target and no
// temporary.
TEST_F(FileReplaceTest, BeginFindsOutBeforeTheWork) {
    {
        FileReplacement w;
        EXPECT_EQ(w.begin((dir() / "no" / "such" / "T.BIN").string(), series(3)), ReplaceResult::not_created);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(w.begin(target().string(), series(3)), ReplaceResult::ready);
        EXPECT_EQ(w.kind(), FileKind::regular);
        EXPECT_FALSE(w.in_place());
        EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "TMP0.$$$"}));
    }
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});

    ASSERT_TRUE(make_fifo(dir() / "FIFO.BIN"));
    FifoReader reader(dir() / "FIFO.BIN");
    FileReplacement w;
    ASSERT_EQ(w.begin((dir() / "FIFO.BIN").string(), series(3)), ReplaceResult::ready);
    EXPECT_EQ(w.kind(), FileKind::fifo);
    EXPECT_TRUE(w.in_place());
    EXPECT_EQ(w.finish(writes("late")), ReplaceResult::replaced);
    EXPECT_EQ(w.finish(writes("again")), ReplaceResult::not_created);   // one finish to a begin
    EXPECT_EQ(reader.done(), "late");
}

// The terminal of the program's own streams, under any name, is refused when asked: here a
// terminal of the test's own on standard input, named by a link in the folder.
TEST_F(FileReplaceTest, TheOwnTerminalIsRefusedWhenAsked) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path link = dir() / "TTY.BIN";
    fs::create_symlink(ptsname(master), link);
    ReplaceOptions refuse = with_open_for_writing_rules(series(3));
    refuse.refuse_own_terminal = true;
    const int saved_in = dup(0);
    dup2(slave, 0);
    const ReplaceResult own = host_replace_file(link.string(), refuse, writes("raw"));
    dup2(saved_in, 0);
    close(saved_in);
    // Not the program's own: any other terminal is a device like the rest.
    const ReplaceResult other = host_replace_file(link.string(), refuse, writes("raw"));
    // What the terminal was given (the wait only keeps a missing write from hanging the test).
    char got[8] = {};
    pollfd ready{master, POLLIN, 0};
    const ssize_t n = other == ReplaceResult::replaced && poll(&ready, 1, 10000) == 1 ? read(master, got, sizeof got) : 0;
    close(master);
    close(slave);
    EXPECT_EQ(own, ReplaceResult::terminal);
    EXPECT_EQ(other, ReplaceResult::replaced);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "raw");
    EXPECT_TRUE(fs::is_symlink(link));
}

namespace {
bool is_locked_temp(const std::string& name) {
    if (name.size() != 13 || name.rfind(".bprom-", 0) != 0) return false;
    return std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}
ReplaceOptions locked() {
    ReplaceOptions o;
    o.locked_temp_prefix = ".bprom-";
    return o;
}
}  // namespace

// Locked temporaries: a short name whatever the target's, one that a killed run left is
// reclaimed by the next, one that a living writer holds is not, and neither is the target
// itself though its name has their form.
TEST_F(FileReplaceTest, LockedTemporariesAreShortAndReclaimedWhenNobodyHoldsThem) {
    const std::string longest(254, 'n');   // the longest name the folder takes, with room for one more
    std::set<std::string> seen_while_writing;
    EXPECT_EQ(host_replace_file((dir() / longest).string(), locked(),
                                [&](DosFile* f) {
                                    seen_while_writing = names();
                                    return writes("long")(f);
                                }),
              ReplaceResult::replaced);
    EXPECT_EQ(get(dir() / longest), "long");
    std::erase_if(seen_while_writing, [&](const std::string& n) { return n == "T.BIN" || n == longest; });
    ASSERT_EQ(seen_while_writing.size(), 1u);
    EXPECT_TRUE(is_locked_temp(*seen_while_writing.begin())) << *seen_while_writing.begin();
    fs::remove(dir() / longest);

    // A run killed in the middle of its write leaves its temporary.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        host_replace_file(target().string(), locked(), [](DosFile* f) {
            dos_write(f, "half", 4);
            dos_flush(f);
            kill(getpid(), SIGKILL);
            return true;
        });
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::set<std::string> left = names();
    left.erase("T.BIN");
    ASSERT_EQ(left.size(), 1u);
    const std::string stale = *left.begin();
    EXPECT_TRUE(is_locked_temp(stale)) << stale;

    put(dir() / ".bprom-Held00", "a living writer's");
    const int held = open((dir() / ".bprom-Held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    put(dir() / ".bprom-Mine00", "the target");
    put(dir() / ".bprom-Other", "not of the form");
    EXPECT_EQ(host_replace_file(target().string(), locked(), writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(host_replace_file((dir() / ".bprom-Mine00").string(), locked(), writes("mine")), ReplaceResult::replaced);
    close(held);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(get(dir() / ".bprom-Mine00"), "mine");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", ".bprom-Held00", ".bprom-Mine00", ".bprom-Other"}));
}

// Another user's world-writable file in a sticky folder (as /tmp is): the rename over it is
// refused, a plain write is not. With the rules of an open it is written in place and stays
// theirs; without, the old content stays and the cause is said.
TEST_F(FileReplaceTest, AnotherUsersFileInAStickyFolderIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    const fs::path sticky = tmp / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(chown(sticky.c_str(), 65533, 65533), 0);
    const fs::path theirs = sticky / "theirs.bin";
    put(theirs, "old");
    ASSERT_EQ(chown(theirs.c_str(), 65533, 65533), 0);
    fs::permissions(theirs, fs::perms::all);
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    struct stat before {};
    ASSERT_EQ(stat(theirs.c_str(), &before), 0);
    const uid_t user = static_cast<uid_t>(setfsuid(65534));
    const ReplaceResult plain = host_replace_file(theirs.string(), series(3), writes("new"));
    const int cause = errno;
    const std::string after_plain = get(theirs);
    const ReplaceResult open_rules = host_replace_file(theirs.string(), with_open_for_writing_rules(series(3)), writes("new"));
    setfsuid(user);
    EXPECT_EQ(plain, ReplaceResult::write_failed);
    EXPECT_EQ(cause, EPERM);
    EXPECT_EQ(after_plain, "old");
    EXPECT_EQ(open_rules, ReplaceResult::replaced);
    EXPECT_EQ(get(theirs), "new");
    struct stat after {};
    ASSERT_EQ(stat(theirs.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65533u);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(sticky)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"theirs.bin"});
}
