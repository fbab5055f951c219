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
#include "support/other_users.h"
#include "support/fixture.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace {
std::function<bool(DosFile*)> writes(const std::string& text) {
    return [text](DosFile* f) { return dos_write(f, text.data(), text.size()) == text.size(); };
}

// A name of the temporaries' form: the prefix and six letters and digits.
bool is_locked_temp(const std::string& name) {
    if (name.size() != 13 || name.rfind(SAFE_TEMP_PREFIX, 0) != 0) return false;
    return std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The names with every temporary among them as "TEMP".
std::set<std::string> temps_as_one(std::set<std::string> names) {
    std::set<std::string> out;
    for (const std::string& n : names) out.insert(is_locked_temp(n) ? "TEMP" : n);
    return out;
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
    const ReplaceResult r = dos_replace_file("C:\\SUB\\T.BIN", {}, [&](DosFile* f) {
        seen_while_writing = names();
        return writes("new")(f);
    });
    EXPECT_EQ(r, ReplaceResult::replaced);
    EXPECT_EQ(seen_while_writing.size(), 2u);
    EXPECT_EQ(temps_as_one(seen_while_writing), (std::set<std::string>{"T.BIN", "TEMP"}));
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});

    // A new file, and a name relative to the current directory.
    ASSERT_TRUE(dos_chdir("C:\\SUB"));
    EXPECT_EQ(dos_replace_file("NEW.BIN", {}, writes("x")), ReplaceResult::replaced);
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "NEW.BIN"}));
}

// Each way the content cannot be written whole leaves the old file and no temporary.
TEST_F(FileReplaceTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", {}, [](DosFile*) { return false; }),
              ReplaceResult::write_failed);
    {
        FileSizeLimit tiny(4);   // the disk is full after 4 bytes
        ASSERT_TRUE(tiny.in_force());
        EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", {}, writes(std::string(10000, 'x'))),
                  ReplaceResult::write_failed);
        EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", {}, writes("12345678")), ReplaceResult::write_failed);
    }
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});
    EXPECT_EQ(dos_replace_file("Q:\\T.BIN", {}, writes("x")), ReplaceResult::not_created);   // unmapped drive
}

// Links left under names of the temporaries' form, one to a file and one that leads nowhere
// (by a run of someone else's, or planted): passed over, neither written through nor made to
// lead anywhere, and left where they are.
TEST_F(FileReplaceTest, ALinkAtATemporarysNameIsNeverWrittenThrough) {
    const fs::path victim = tmp / "victim";
    put(victim, "theirs");
    fs::create_symlink(victim, dir() / ".bprom-Victim");
    fs::create_symlink(tmp / "made-elsewhere", dir() / ".bprom-Nowher");
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", {}, writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(get(victim), "theirs");
    EXPECT_FALSE(fs::exists(tmp / "made-elsewhere"));
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", ".bprom-Victim", ".bprom-Nowher"}));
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
    ReplaceOptions o;
    const ReplaceResult refused = dos_replace_file("C:\\SUB\\T.BIN", o, writes("new"));
    o.in_place_when_no_room = true;
    const ReplaceResult in_place = dos_replace_file("C:\\SUB\\T.BIN", o, writes("new"));
    ReplaceResult cut_short = ReplaceResult::ready;
    std::string after_cut;
    {
        FileSizeLimit tiny(4);   // a write in place that fails leaves the file cut short
        if (tiny.in_force()) cut_short = dos_replace_file("C:\\SUB\\T.BIN", o, writes("12345678"));
    }
    after_cut = get(target());
    setfsuid(before);
    EXPECT_EQ(refused, ReplaceResult::not_created);
    EXPECT_EQ(in_place, ReplaceResult::replaced);
    EXPECT_EQ(cut_short, ReplaceResult::write_failed);
    EXPECT_EQ(after_cut, "1234");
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
    EXPECT_EQ(dos_replace_file("C:\\SUB\\L.BIN", {}, writes("plain")), ReplaceResult::replaced);
    EXPECT_FALSE(fs::is_symlink(dir() / "L.BIN"));
    EXPECT_EQ(get(dir() / "L.BIN"), "plain");
    EXPECT_EQ(get(elsewhere / "REAL.BIN"), "theirs");

    ReplaceOptions follow;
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
    EXPECT_EQ(beside.size(), 2u);
    EXPECT_EQ(temps_as_one(beside), (std::set<std::string>{"REAL.BIN", "TEMP"}));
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
    ReplaceOptions keep;
    keep.keep_unwritable = true;
    const uid_t before = static_cast<uid_t>(setfsuid(65534));
    const ReplaceResult kept = dos_replace_file("C:\\SUB\\T.BIN", keep, writes("x"));
    const int cause = errno;
    // A missing target is no reason to keep anything.
    const ReplaceResult made = dos_replace_file("C:\\SUB\\NEW.BIN", keep, writes("x"));
    const ReplaceResult replaced = dos_replace_file("C:\\SUB\\T.BIN", {}, writes("y"));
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
    EXPECT_EQ(dos_replace_file("C:\\SUB\\T.BIN", {}, writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
}

// A host path is taken as it is: no drive, no case-blind match, a backslash is part of a name.
TEST_F(FileReplaceTest, HostPathsAreTakenAsTheyAre) {
    std::set<std::string> seen_while_writing;
    EXPECT_EQ(host_replace_file((dir() / "t.bin").string(), {},
                                [&](DosFile* f) {
                                    seen_while_writing = names();
                                    return writes("lower")(f);
                                }),
              ReplaceResult::replaced);
    EXPECT_EQ(seen_while_writing.size(), 2u);
    EXPECT_EQ(temps_as_one(seen_while_writing), (std::set<std::string>{"T.BIN", "TEMP"}));
    EXPECT_EQ(get(dir() / "t.bin"), "lower");
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(host_replace_file((dir() / "a\\b").string(), {}, writes("x")), ReplaceResult::replaced);
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "t.bin", "a\\b"}));
    // Relative to the host's working directory; a failure keeps the old file and no temporary.
    fs::current_path(dir());
    EXPECT_EQ(host_replace_file("T.BIN", {}, [](DosFile*) { return false; }), ReplaceResult::write_failed);
    EXPECT_EQ(host_replace_file("no/such/T.BIN", {}, writes("x")), ReplaceResult::not_created);
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", "t.bin", "a\\b"}));
}

// Only a regular file is replaced. A device or a FIFO is written in place (through a link to
// it too, which stays), and a write that fails there (the FIFO's reader gone) is a failed
// write; a directory, a block device and a socket are refused; a FIFO that nobody reads is
// refused at once, never waited for. Whatever the options, and never with a temporary left
// behind.
TEST_F(FileReplaceTest, OnlyARegularFileIsReplaced) {
    SKIP_UNLESS(make_one_of_each_kind(dir(), ".BIN"));
    fs::create_directory(dir() / "D.BIN");
    fs::create_symlink("NULL.BIN", dir() / "LINK.BIN");
    const std::set<std::string> all = {"T.BIN",    "NULL.BIN", "GONE.BIN",   "BLOCK.BIN", "SOCK.BIN",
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
        {"GONE.BIN", false, ReplaceResult::write_failed, fs::file_type::fifo, EPIPE},
        {"LONELY.BIN", false, ReplaceResult::no_reader, fs::file_type::fifo, ENXIO},
        {"BLOCK.BIN", false, ReplaceResult::not_a_file, fs::file_type::block, EINVAL},
        {"SOCK.BIN", false, ReplaceResult::not_a_file, fs::file_type::socket, EINVAL},
        {"D.BIN", false, ReplaceResult::not_a_file, fs::file_type::directory, EISDIR},
    };
    for (const auto& c : cases)
        for (bool open_rules : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (open_rules ? " with the rules of an open" : ""));
            ReplaceOptions o = open_rules ? with_open_for_writing_rules() : ReplaceOptions{};
            o.follow_links = o.follow_links || c.follow;
            const FifoReaderThatLeaves leaves(dir() / "GONE.BIN");
            ASSERT_TRUE(leaves.reading());
            errno = 0;
            EXPECT_EQ(host_replace_file((dir() / c.name).string(), o, writes(std::string(5000, 'x'))), c.result);
            if (c.cause) {
                EXPECT_EQ(errno, c.cause);
            }
            EXPECT_EQ(leaves.writer_came(), std::string(c.name) == "GONE.BIN");
            EXPECT_EQ(leaves.broken_pipe_signals(), 0);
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
    EXPECT_EQ(host_replace_file((dir() / "FIFO.BIN").string(), with_open_for_writing_rules(), writes(content)),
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
        EXPECT_EQ(w.begin((dir() / "no" / "such" / "T.BIN").string(), {}), ReplaceResult::not_created);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(w.begin(target().string(), {}), ReplaceResult::ready);
        EXPECT_EQ(w.kind(), FileKind::regular);
        EXPECT_FALSE(w.in_place());
        EXPECT_EQ(temps_as_one(names()), (std::set<std::string>{"T.BIN", "TEMP"}));
    }
    EXPECT_EQ(get(target()), "old content");
    EXPECT_EQ(names(), std::set<std::string>{"T.BIN"});

    ASSERT_TRUE(make_fifo(dir() / "FIFO.BIN"));
    FifoReader reader(dir() / "FIFO.BIN");
    FileReplacement w;
    ASSERT_EQ(w.begin((dir() / "FIFO.BIN").string(), {}), ReplaceResult::ready);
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
    ReplaceOptions refuse = with_open_for_writing_rules();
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

// Locked temporaries: a short name whatever the target's, one that a killed run left is
// reclaimed by the next, one that a living writer holds is not, and neither is the target
// itself though its name has their form.
TEST_F(FileReplaceTest, LockedTemporariesAreShortAndReclaimedWhenNobodyHoldsThem) {
    const std::string longest(254, 'n');   // the longest name the folder takes, with room for one more
    std::set<std::string> seen_while_writing;
    EXPECT_EQ(host_replace_file((dir() / longest).string(), ReplaceOptions{},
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
        host_replace_file(target().string(), ReplaceOptions{}, [](DosFile* f) {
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
    EXPECT_EQ(host_replace_file(target().string(), ReplaceOptions{}, writes("new")), ReplaceResult::replaced);
    EXPECT_EQ(host_replace_file((dir() / ".bprom-Mine00").string(), ReplaceOptions{}, writes("mine")), ReplaceResult::replaced);
    close(held);
    EXPECT_EQ(get(target()), "new");
    EXPECT_EQ(get(dir() / ".bprom-Mine00"), "mine");
    EXPECT_EQ(names(), (std::set<std::string>{"T.BIN", ".bprom-Held00", ".bprom-Mine00", ".bprom-Other"}));
}

// A sticky folder that everyone may write (as /tmp is), run as a user who owns neither it nor
// the files in it. The folder owner's world-writable file: the rename over it is refused, a
// plain write is not; with the rules of an open it is written in place and stays the owner's,
// without them the old content stays and the cause is said. A third user's file there is never
// written, with or without those rules: the result says so with the line that names it.
TEST_F(FileReplaceTest, InAStickyFolderOnlyTheOwnersFileIsWrittenAndInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    const uint32_t owner = free_uid(0), user = free_uid(1), third = free_uid(2);
    const fs::path sticky = tmp / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(chown(sticky.c_str(), owner, owner), 0);
    const fs::path owners = sticky / "owners.bin", thirds = sticky / "thirds.bin";
    for (const auto& [p, uid] : {std::pair{owners, owner}, std::pair{thirds, third}}) {
        put(p, "old");
        ASSERT_EQ(chown(p.c_str(), uid, uid), 0);
        fs::permissions(p, fs::perms::all);
    }
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    struct stat before {};
    ASSERT_EQ(stat(owners.c_str(), &before), 0);
    const uid_t was = static_cast<uid_t>(setfsuid(user));
    const ReplaceResult plain = host_replace_file(owners.string(), {}, writes("new"));
    const int cause = errno;
    const std::string after_plain = get(owners);
    const ReplaceResult open_rules = host_replace_file(owners.string(), with_open_for_writing_rules(), writes("new"));
    FileReplacement w;
    const ReplaceResult third_plain = w.begin(thirds.string(), {});
    const std::string line = w.refusal_line(thirds.string());
    const ReplaceResult third_open_rules = host_replace_file(thirds.string(), with_open_for_writing_rules(), writes("new"));
    setfsuid(was);
    EXPECT_EQ(plain, ReplaceResult::write_failed);
    EXPECT_EQ(cause, EPERM);
    EXPECT_EQ(after_plain, "old");
    EXPECT_EQ(open_rules, ReplaceResult::replaced);
    EXPECT_EQ(get(owners), "new");
    struct stat after {};
    ASSERT_EQ(stat(owners.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(third_plain, ReplaceResult::refused);
    EXPECT_EQ(third_open_rules, ReplaceResult::refused);
    EXPECT_EQ(line, thirds.string() + " is a file of uid " + std::to_string(third) + " in a shared folder; not written");
    EXPECT_EQ(get(thirds), "old");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(sticky)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"owners.bin", "thirds.bin"}));
}
