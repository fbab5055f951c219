#include <pty.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "buffer/data_buffer.h"
#include "buffer/save_screen.h"
#include "buffer_fixture.h"
#include "platform/dos/file_replace.h"
#include "support/file_size_limit.h"
#include "support/other_users.h"
#include "support/special_files.h"

namespace {
class SaveScreenTest : public BufferTest {
protected:
    // A 512-byte buffer whose byte N is (N * 7 + 3) mod 256.
    void patterned_buffer(bool memory_backed) {
        std::vector<uint8_t> bytes(512);
        for (int i = 0; i < 512; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        make_buffer(512, memory_backed ? Backing::memory : Backing::file, bytes);
        image = bytes;
    }
    int run() { return run_until_script_ends([] { save_screen(); }); }
    std::vector<uint8_t> expected(uint32_t start, uint32_t end) const {
        return std::vector<uint8_t>(image.begin() + start, image.begin() + end + 1);
    }
    std::vector<uint8_t> saved(const std::string& name = "OUT.BIN") const {
        return read_host_file((work / name).string());
    }
    bool leftovers() const {
        for (auto& e : std::filesystem::directory_iterator(work))
            if (e.path().filename().string().rfind(SAFE_TEMP_PREFIX, 0) == 0) return true;
        return false;
    }
    std::vector<uint8_t> image;
};
}  // namespace

TEST_F(SaveScreenTest, RangesAreDecimalAndDefaultToTheWholeBuffer) {
    struct Case {
        const char* start;
        const char* end;
        uint32_t from, to;
    } cases[] = {
        {"", "", 0, 511},        // defaults: the whole 512-byte buffer
        {"16", "31", 16, 31},
        {"", "255", 0, 255},     // decimal, not hexadecimal
        {"  +16", "16x", 16, 16},
        {"511", "", 511, 511},
    };
    for (bool memory_backed : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << (memory_backed ? " memory" : " file"));
            patterned_buffer(memory_backed);
            std::filesystem::remove(work / "OUT.BIN");
            console.text(std::string("OUT.BIN\r") + c.start + "\r" + c.end + "\r");
            console.then([&] {
                EXPECT_EQ(screen_text(42, 16, 13), "Saving now...");
                EXPECT_EQ(screen_text(42, 17, 5), " OK !");
                EXPECT_EQ(screen_text(42, 21, 25), "Press any key to continue");
                EXPECT_EQ(screen_text(42, 22, 28), "Or press CR to back to menu ");
                console.keys({key::CR});
            });
            EXPECT_EQ(run(), -2);
            EXPECT_EQ(saved(), expected(c.from, c.to));
            EXPECT_FALSE(leftovers());
        }
}

TEST_F(SaveScreenTest, ScreenLayoutAndPrompts) {
    patterned_buffer(true);
    g_buffer.start_address = 0x12345;   // printed as its low 16 bits
    console.text("OUT.BIN\r");
    console.then([&] {
        EXPECT_EQ(screen_text(42, 12, 8), "  SAVE :");
        EXPECT_EQ(screen_attr(42, 12), 0x1F);
        EXPECT_EQ(con_cell(40, 11).ch, 0xDA);
        EXPECT_EQ(con_cell(79, 23).ch, 0xD9);
        EXPECT_EQ(screen_text(42, 13, 18), "File name: OUT.BIN");
        EXPECT_EQ(screen_text(42, 14, 21), "Start address[02345]:");
        EXPECT_EQ(screen_attr(42, 14), 0x3F);
        console.text("0\r");
    });
    console.then([&] { EXPECT_EQ(screen_text(42, 15, 19), "End address[001FF]:"); });
    EXPECT_EQ(run(), -1);
}

TEST_F(SaveScreenTest, TabEscOrAnEmptyNameLeave) {
    const std::string esc(1, key::ESC);
    const std::vector<std::string> scripts = {"\t", esc, "\r", "OUT.BIN\t", "OUT.BIN\r" + esc, "OUT.BIN\r\r\t"};
    for (const std::string& s : scripts) {
        SCOPED_TRACE(testing::PrintToString(s));
        patterned_buffer(true);
        console.text(s);
        EXPECT_EQ(run(), -2);
        EXPECT_FALSE(std::filesystem::exists(work / "OUT.BIN"));
    }
}

TEST_F(SaveScreenTest, OverwriteQuestion) {
    patterned_buffer(true);
    const std::vector<uint8_t> old = {1, 2, 3};
    write_host_file((work / "OUT.BIN").string(), old);
    // N, then an extended key: each asks for a new name and leaves the file as it was.
    console.text("OUT.BIN\r\r\r");
    console.then([&] {
        EXPECT_EQ(screen_text(42, 16, 29), "FILE EXISTS! OVERWRITE(Y/N)? ");
        EXPECT_EQ(screen_attr(42, 16), 0x4F);
        console.keys({'n'});
    });
    console.then([&] {
        EXPECT_EQ(saved(), old);
        EXPECT_EQ(screen_text(42, 13, 12), "File name:  ");
        EXPECT_EQ(screen_text(42, 16, 29), std::string(29, ' '));
        console.text("OUT.BIN\r\r\r");
        console.keys({key::EXTENDED, key::UP});
    });
    console.then([&] {
        EXPECT_EQ(saved(), old);
        EXPECT_EQ(screen_text(42, 13, 12), "File name:  ");
        console.text("OUT.BIN\r16\r31\ry");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 16, 29), "Saving now...                ");
        EXPECT_EQ(saved(), expected(16, 31));
        // Any other key starts the next save; Esc there leaves.
        console.keys({'x'});
        console.text("OUT2.BIN\r\r\r");
    });
    console.then([&] {
        // The next save of the same visit starts again from the range its prompts show: an
        // empty answer is the whole buffer, not the range typed for the file before.
        EXPECT_EQ(saved("OUT2.BIN"), expected(0, 511));
        console.keys({key::ESC});
    });
    EXPECT_EQ(run(), -2);
}

TEST_F(SaveScreenTest, RangePastTheBufferEndIsRefused) {
    for (const char* end : {"512", "-1", "30000"}) {
        SCOPED_TRACE(end);
        patterned_buffer(true);
        console.text(std::string("OUT.BIN\r\r") + end + "\r");
        const int bells = console.bells;
        EXPECT_EQ(run(), -2);
        EXPECT_EQ(screen_text(42, 16, 25), "Range beyond buffer end !");
        EXPECT_EQ(screen_attr(42, 16), 0x4F);
        EXPECT_EQ(console.bells - bells, 3);
        EXPECT_FALSE(std::filesystem::exists(work / "OUT.BIN"));
    }
}

// A start above the end (a negative start is one) leaves nothing to save: refused like a range
// past the end, before the overwrite question, so that an old file is never emptied.
TEST_F(SaveScreenTest, EmptyRangeIsRefused) {
    const std::vector<uint8_t> old = {1, 2, 3};
    struct Case {
        const char* start;
        const char* end;
        bool file_exists;
    } cases[] = {
        {"31", "16", true}, {"31", "16", false}, {"-1", "", true}, {"-5", "10", false}, {"1", "0", true},
    };
    for (bool memory_backed : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << (c.file_exists ? " over a file" : "")
                                            << (memory_backed ? " memory" : " file"));
            patterned_buffer(memory_backed);
            std::filesystem::remove(work / "OUT.BIN");
            if (c.file_exists) write_host_file((work / "OUT.BIN").string(), old);
            console.text(std::string("OUT.BIN\r") + c.start + "\r" + c.end + "\r");
            const int bells = console.bells;
            EXPECT_EQ(run(), -2);
            EXPECT_EQ(screen_text(42, 16, 13), "Empty range !");
            EXPECT_EQ(screen_attr(42, 16), 0x4F);
            EXPECT_EQ(screen_text(42, 17, 5), "     ");
            EXPECT_EQ(console.bells - bells, 3);
            if (c.file_exists)
                EXPECT_EQ(saved(), old);
            else
                EXPECT_FALSE(std::filesystem::exists(work / "OUT.BIN"));
            EXPECT_FALSE(leftovers());
        }
}

// The buffer has no backing file yet: the save fails and the old file stays whole (an
// in-place write would have left it empty).
TEST_F(SaveScreenTest, MissingBackingFileKeepsTheOldFile) {
    make_buffer_without_backing_file(512);
    const std::vector<uint8_t> old = {9, 8, 7, 6};
    write_host_file((work / "OUT.BIN").string(), old);
    console.text("OUT.BIN\r\r\ry");
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(screen_text(42, 17, 17), "File open error !");
    EXPECT_EQ(screen_attr(42, 17), 0x4F);
    EXPECT_EQ(saved(), old);
    EXPECT_FALSE(leftovers());
}

// A file-size limit stands in for a full disk: the new content cannot be written whole.
TEST_F(SaveScreenTest, FailedWriteKeepsTheOldFile) {
    patterned_buffer(true);
    const std::vector<uint8_t> old(50, 0x11);
    write_host_file((work / "OUT.BIN").string(), old);
    console.text("OUT.BIN\r\r\ry");
    int r;
    {
        FileSizeLimit small(100);
        r = run();
    }
    EXPECT_EQ(r, -2);
    EXPECT_EQ(screen_text(42, 17, 18), "File write error !");
    EXPECT_EQ(screen_attr(42, 17), 0x4F);
    EXPECT_EQ(saved(), old);
    EXPECT_FALSE(leftovers());
}

// A short backing file: addresses past its end are saved as 0xFF.
TEST_F(SaveScreenTest, FileBackedPastTheBackingFileEndGivesFF) {
    make_buffer(512, Backing::file, {1, 2, 3, 4, 5});
    console.text("OUT.BIN\r2\r7\r");
    console.keys({key::CR});
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(saved(), (std::vector<uint8_t>{3, 4, 5, 0xFF, 0xFF, 0xFF}));
}

// As an unprivileged user: a folder that takes no new file, holding one writable and one
// read-only file. The writable one is rewritten in place; the read-only one is refused.
TEST_F(SaveScreenTest, ReadOnlyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    patterned_buffer(true);
    namespace fs = std::filesystem;
    const fs::path ro = work / "RO";
    fs::create_directory(ro);
    write_host_file((ro / "W.BIN").string(), {1});
    write_host_file((ro / "R.BIN").string(), {2});
    fs::permissions(ro / "W.BIN", fs::perms::all);
    fs::permissions(ro / "R.BIN", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    fs::permissions(tmp, rx);
    fs::permissions(work, rx);
    fs::permissions(ro, rx);
    const uid_t before = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    setfsuid(65534);
    console.text("RO\\W.BIN\r16\r31\ry");
    console.keys({'x'});
    console.text("RO\\R.BIN\r\r\ry");
    const int r = run();
    setfsuid(before);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(read_host_file((ro / "W.BIN").string()), expected(16, 31));
    EXPECT_EQ(read_host_file((ro / "R.BIN").string()), std::vector<uint8_t>{2});
    EXPECT_EQ(screen_text(42, 17, 17), "File open error !");
}

// A name that is a link: the file it leads to gets the range and the link stays, as opening it
// for writing would have done.
TEST_F(SaveScreenTest, ALinkIsWrittenThrough) {
    namespace fs = std::filesystem;
    patterned_buffer(true);
    fs::create_directory(tmp / "roms");
    write_host_file((tmp / "roms" / "REAL.BIN").string(), {1, 2, 3});
    fs::create_symlink(tmp / "roms" / "REAL.BIN", work / "OUT.BIN");
    console.text("OUT.BIN\r16\r31\ry");   // the file it leads to exists: the overwrite question
    console.keys({key::CR});
    EXPECT_EQ(run(), -2);
    EXPECT_TRUE(fs::is_symlink(work / "OUT.BIN"));
    EXPECT_EQ(read_host_file((tmp / "roms" / "REAL.BIN").string()), expected(16, 31));
    EXPECT_FALSE(leftovers());
    for (const auto& e : fs::directory_iterator(tmp / "roms")) EXPECT_EQ(e.path().filename(), "REAL.BIN");
}

// As an unprivileged user, in a folder that would take a new file: a read-only file is
// refused, not replaced by a writable one; a file it may write but not read got no overwrite
// question, so it is refused rather than written over unasked.
TEST_F(SaveScreenTest, FilesTheUserMayNotReadOrWriteAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        fs::perms perms;
        const char* keys;
    } cases[] = {
        {"read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, "F.BIN\r\r\ry"},
        {"write-only", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, "F.BIN\r\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        patterned_buffer(true);
        // The group's bits too: the file-system group stays root's.
        fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(work, fs::perms::all);
        write_host_file((work / "F.BIN").string(), {2});
        fs::permissions(work / "F.BIN", c.perms);
        const uid_t before = static_cast<uid_t>(setfsuid(65534));
        console.text(c.keys);
        const int r = run();
        setfsuid(before);
        EXPECT_EQ(r, -2);
        EXPECT_EQ(screen_text(42, 17, 17), "File open error !");
        EXPECT_EQ(read_host_file((work / "F.BIN").string()), std::vector<uint8_t>{2});
        EXPECT_FALSE(leftovers());
        fs::remove(work / "F.BIN");
    }
}

// A folder that other users share (as /tmp is): a name another user planted there, a link to a
// file of the operator's or a file of their own, gives "File open error !" (after the overwrite
// question, since something has the name) and is left as it was, and so is what the link leads
// to.
TEST_F(SaveScreenTest, NamesAnotherUserPlantedInASharedFolderAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    namespace fs = std::filesystem;
    const uint32_t alice = free_uid(0);
    const fs::path shared = work / "SHARED";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    write_host_file((tmp / "precious").string(), {1, 2, 3});
    fs::create_symlink(tmp / "precious", shared / "LINK.BIN");
    ASSERT_EQ(lchown((shared / "LINK.BIN").c_str(), alice, alice), 0);
    write_host_file((shared / "THEIRS.BIN").string(), {7});
    ASSERT_EQ(chown((shared / "THEIRS.BIN").c_str(), alice, alice), 0);
    fs::permissions(shared / "THEIRS.BIN", fs::perms::all);
    for (const char* name : {"LINK.BIN", "THEIRS.BIN"}) {
        SCOPED_TRACE(name);
        patterned_buffer(true);
        console.text(std::string("SHARED\\") + name + "\r\r\ry");
        EXPECT_EQ(run(), -2);
        EXPECT_EQ(screen_text(42, 17, 17), "File open error !");
    }
    EXPECT_TRUE(fs::is_symlink(shared / "LINK.BIN"));
    EXPECT_EQ(read_host_file((tmp / "precious").string()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_host_file((shared / "THEIRS.BIN").string()), std::vector<uint8_t>{7});
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

// What is not a regular file: a device or a FIFO exists, so the overwrite question is asked,
// and it takes the bytes in place (a FIFO that nobody reads is refused at once, never waited
// for; one whose reader goes away fails the write); a directory, a block device or a socket
// gets no question and is refused. Nothing is ever put in their place.
TEST_F(SaveScreenTest, DevicesAndFifosAreWrittenInPlaceTheRestRefused) {
    namespace fs = std::filesystem;
    SKIP_UNLESS(make_one_of_each_kind(work, ".BIN"));
    fs::create_directory(work / "DIR.BIN");
    const struct {
        const char* name;
        bool asked;
        const char* says;   // at (42,17)
        fs::file_type stays;
    } cases[] = {
        {"NULL.BIN", true, " OK !", fs::file_type::character},
        {"FIFO.BIN", true, " OK !", fs::file_type::fifo},
        {"LONELY.BIN", true, "File open error !", fs::file_type::fifo},
        {"GONE.BIN", true, "File write error !", fs::file_type::fifo},
        {"BLOCK.BIN", false, "File open error !", fs::file_type::block},
        {"SOCK.BIN", false, "File open error !", fs::file_type::socket},
        {"DIR.BIN", false, "File open error !", fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patterned_buffer(true);
        FifoReader reader(work / "FIFO.BIN");
        const FifoReaderThatLeaves leaves(work / "GONE.BIN");
        ASSERT_TRUE(leaves.reading());
        const bool saved = std::string(c.says) == " OK !";   // an error leaves the screen by itself
        console.text(std::string(c.name) + "\r16\r31\r");
        if (c.asked) {
            console.then([&] {
                EXPECT_EQ(screen_text(42, 16, 29), "FILE EXISTS! OVERWRITE(Y/N)? ");
                console.keys({'y'});
                if (saved) console.keys({key::CR});
            });
        }
        EXPECT_EQ(run(), -2);
        EXPECT_EQ(screen_text(42, 17, static_cast<int>(std::strlen(c.says))), c.says);
        const std::string got = reader.done();
        EXPECT_EQ(got.size(), std::string(c.name) == "FIFO.BIN" ? 16u : 0u);
        if (std::string(c.name) == "FIFO.BIN") {
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected(16, 31));
        }
        EXPECT_EQ(leaves.writer_came(), std::string(c.name) == "GONE.BIN");
        EXPECT_EQ(leaves.broken_pipe_signals(), 0);
        EXPECT_EQ(fs::symlink_status(work / c.name).type(), c.stays);
        EXPECT_FALSE(leftovers());
    }
}

// The terminal the screen is drawn on, by whatever name, is refused: raw bytes would wreck it.
TEST_F(SaveScreenTest, TheTerminalItDrawsOnIsRefused) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::filesystem::create_symlink(ptsname(master), work / "TTY.BIN");
    patterned_buffer(true);
    console.text("TTY.BIN\r\r\ry");
    const int saved_in = dup(0);
    dup2(slave, 0);
    const int r = run();
    dup2(saved_in, 0);
    close(saved_in);
    close(master);
    close(slave);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(screen_text(42, 17, 17), "File open error !");
    EXPECT_TRUE(std::filesystem::is_symlink(work / "TTY.BIN"));
    EXPECT_FALSE(leftovers());
}
