// The settings file: reading rules line by line, the written form, and a write that is
// whole or not done at all.
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/settings.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "platform/dos/dos.h"
#include "platform/dos/file_replace.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

class SettingsTest : public BpromTest {
protected:
    fs::path file() const { return work / settings_file_name(); }
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string get() const {
        auto v = read_host_file(file().string());
        return std::string(v.begin(), v.end());
    }
    void set_values(uint16_t base, int16_t mfr, int16_t type) {
        g_card.io_base = base;
        g_device.manufacturer_index = mfr;
        g_device.type_index = type;
    }
    bool only_the_settings_file_in(const fs::path& dir) const {
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != settings_file_name()) return false;
        return true;
    }
};

TEST_F(SettingsTest, FileIsNamedAfterTheProgram) {
    EXPECT_EQ(settings_file_name(), dos_program_name() + ".DAT");
}

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndTheDefaultFile) {
    set_values(0x200, 5, 5);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2E0);
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(g_device.type_index, 0);
    EXPECT_EQ(settings_write(), "");
    EXPECT_EQ(get(), "E\n0\n0\n0\n0\n");
    EXPECT_TRUE(only_the_settings_file_in(work));
}

TEST_F(SettingsTest, ReadingRules) {
    const std::string long_blank_line = "3" + std::string(100 * 1024, ' ') + "\n";
    const struct {
        std::string text;
        uint16_t base;
        int16_t mfr, type;
    } cases[] = {
        {"0\n", 0x200, 0, 0},
        {"F\n", 0x2F0, 0, 0},
        {"f\n", 0x2F0, 0, 0},
        {"1F\n", 0x2E0, 0, 0},
        {"\n", 0x2E0, 0, 0},
        {"zz\n", 0x2E0, 0, 0},
        {"-1\n", 0x2E0, 0, 0},
        {"  7 junk\n", 0x270, 0, 0},
        {"0x5\n", 0x250, 0, 0},
        {"10000\n", 0x200, 0, 0},    // kept in 16 bits, as the value is
        {"FFFF\n", 0x2E0, 0, 0},     // -1 in 16 bits
        {"", 0x2E0, 0, 0},           // empty file
        {"3\n", 0x230, 0, 0},        // only line 1
        {"9", 0x290, 0, 0},          // no line end
        {"E\n10\n12\n0\n0\n", 0x2E0, 16, 18},   // lines 2 and 3 read as hexadecimal
        {"E\n-2\nx\n", 0x2E0, -2, 0},           // no range test here; no number leaves the value
        {"5\r\n1\r\n2\r\n0\r\n0\r\n", 0x250, 1, 2},
        {long_blank_line + "2\n4\n", 0x230, 2, 4},
        // A line longer than the limit ends where its line feed is: its tail is not line 3.
        {"E\n" + std::string(200, '0') + "5\n6\n", 0x2E0, 0, 6},
        {"E\n" + std::string(79, '0') + "\n6\n", 0x2E0, 0, 6},
    };
    for (const auto& c : cases) {
        put(c.text);
        set_values(0x200, 9, 9);
        settings_read();
        const std::string shown = c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text;
        EXPECT_EQ(g_card.io_base, c.base) << shown;
        EXPECT_EQ(g_device.manufacturer_index, c.mfr) << shown;
        EXPECT_EQ(g_device.type_index, c.type) << shown;
    }
}

TEST_F(SettingsTest, WrittenFormAndRoundTrip) {
    set_values(0x230, 12, -1);
    settings_write();
    EXPECT_EQ(get(), "3\n12\n-1\n0\n0\n");
    set_values(0x2F0, 7, 3);
    settings_write();
    EXPECT_EQ(get(), "F\n7\n3\n0\n0\n");
    set_values(0, 0, 0);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2F0);
    EXPECT_EQ(g_device.manufacturer_index, 7);
    EXPECT_EQ(g_device.type_index, 3);
    EXPECT_TRUE(only_the_settings_file_in(work));
    // Into the current directory of the moment.
    ASSERT_TRUE(dos_chdir("C:\\"));
    settings_write();
    EXPECT_TRUE(fs::exists(drive_c / settings_file_name()));
}

TEST_F(SettingsTest, AFolderInTheWayGivesDefaultsAndIsLeftAlone) {
    fs::create_directories(file());
    set_values(0x200, 3, 3);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2E0);
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(settings_write(), "the settings were not saved: " + settings_file_name() + " is a directory");
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(only_the_settings_file_in(work));   // no temporary file left behind
}

TEST_F(SettingsTest, AFailedWriteKeepsTheOldFile) {
    put("5\n1\n2\n0\n0\n");
    set_values(0x2F0, 7, 7);
    // A file size limit of a few bytes fails the write as a full disk would, also for root.
    {
        FileSizeLimit tiny(4);
        ASSERT_TRUE(tiny.in_force());
        EXPECT_EQ(settings_write(), "the settings were not saved: " + settings_file_name() + ": File too large");
    }
    EXPECT_EQ(get(), "5\n1\n2\n0\n0\n");
    EXPECT_TRUE(only_the_settings_file_in(work));
    EXPECT_EQ(console.bells, 0);
}

// Where the write through a temporary cannot be had, what opening the file for writing did:
// a read-only file is kept, a folder that takes no new file gets the file rewritten in place,
// a link is written through. Tried as an unprivileged user where root's rights would hide it.
TEST_F(SettingsTest, WhereNoTemporaryCanBeHadAsAnOpenForWriting) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    const std::string name = settings_file_name();
    const std::string old_text = "5\n1\n2\n0\n0\n", new_text = "3\n7\n0\n0\n0\n";
    const fs::path conf = tmp / "conf";
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    const auto ro_file = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* what;
        bool as_nobody;
        fs::perms folder;                            // of the current directory
        std::function<void()> make;
        std::string line;                            // what settings_write says
        fs::path holds_new;                          // the file that must then hold the new values
    };
    const Case cases[] = {
        {"read-only file", true, fs::perms::all,
         [&] { put(old_text); fs::permissions(file(), ro_file); },
         "the settings were not saved: " + name + " is read-only", ""},
        {"writable file in a folder that takes no new file", true, rx,
         [&] { put(old_text); fs::permissions(file(), fs::perms::all); }, "", file()},
        {"no file in a folder that takes no new file", true, rx, [] {},
         "the settings were not saved: " + name + ": Permission denied", ""},
        {"link to a file elsewhere", false, rx,
         [&] { std::ofstream(conf / "real.dat") << old_text; fs::create_symlink("../conf/real.dat", file()); }, "",
         conf / "real.dat"},
        {"link to nothing yet", false, rx, [&] { fs::create_symlink(conf / "new.dat", file()); }, "", conf / "new.dat"},
        {"link to a link to a file", false, rx,
         [&] {
             std::ofstream(conf / "real.dat") << old_text;
             fs::create_symlink("real.dat", conf / "hop");
             fs::create_symlink(conf / "hop", file());
         },
         "", conf / "real.dat"},
        {"links in a loop", false, rx,
         [&] {
             fs::create_symlink(conf / "b", conf / "a");
             fs::create_symlink(conf / "a", conf / "b");
             fs::create_symlink(conf / "a", file());
         },
         "the settings were not saved: " + name + ": Too many levels of symbolic links", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(conf);
        fs::remove(file());
        fs::create_directory(conf);
        for (const fs::path& p : {tmp, conf}) fs::permissions(p, rx);
        fs::permissions(work, fs::perms::all);
        c.make();
        const bool was_link = fs::is_symlink(file());
        const bool had_file = fs::exists(fs::symlink_status(file()));
        const std::string before = had_file && !was_link ? get() : "";
        fs::permissions(work, c.folder);
        set_values(0x230, 7, 0);
        const int user = c.as_nobody ? setfsuid(65534) : 0;
        const std::string line = settings_write();
        if (c.as_nobody) setfsuid(static_cast<uid_t>(user));
        fs::permissions(work, fs::perms::all);

        EXPECT_EQ(line, c.line);
        EXPECT_EQ(fs::is_symlink(file()), was_link);   // a link stays a link
        if (!c.holds_new.empty()) {
            const auto bytes = read_host_file(c.holds_new.string());
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), new_text);
        } else if (had_file && !was_link) {
            EXPECT_EQ(get(), before);
        } else if (!was_link) {
            EXPECT_FALSE(fs::exists(file()));
        }
        // No temporary left beside the file or where a link leads.
        EXPECT_TRUE(only_the_settings_file_in(work));
        for (const auto& e : fs::directory_iterator(conf))
            EXPECT_NE(e.path().filename().string().rfind(SAFE_TEMP_PREFIX, 0), 0u) << e.path();
    }
}

// A replaced file keeps what an open for writing would have kept: its permission bits and
// owner. So root writing a user's read-only file (root may write it) leaves it read-only and
// the user's.
TEST_F(SettingsTest, TheNewFileKeepsTheOldOnesModeAndOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    put("5\n1\n2\n0\n0\n");
    ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
    set_values(0x230, 7, 0);
    EXPECT_EQ(settings_write(), "");
    EXPECT_EQ(get(), "3\n7\n0\n0\n0\n");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_TRUE(only_the_settings_file_in(work));
}

// A settings file that is not a regular file: one that leads to a null device (a way to keep
// a program from saving its settings) takes the lines and stays what it is, silently; a FIFO
// with a reader gets them; one that nobody reads, a block device or a socket is said and left.
TEST_F(SettingsTest, ADeviceOrAFifoIsWrittenInPlaceNeverReplaced) {
    const fs::path nodes = tmp / "nodes";
    fs::create_directory(nodes);
    SKIP_UNLESS(make_null_device(nodes / "null"));
    SKIP_UNLESS(make_block_device(nodes / "block"));
    ASSERT_TRUE(make_fifo(nodes / "fifo"));
    ASSERT_TRUE(make_fifo(nodes / "lonely"));
    ASSERT_TRUE(make_socket(nodes / "socket"));
    const std::string name = settings_file_name();
    const struct {
        const char* leads_to;
        std::string line;
        fs::file_type stays;
    } cases[] = {
        {"null", "", fs::file_type::character},
        {"fifo", "", fs::file_type::fifo},
        {"lonely", "the settings were not saved: " + name + " is a FIFO that nobody reads", fs::file_type::fifo},
        {"block", "the settings were not saved: " + name + " is a block device", fs::file_type::block},
        {"socket", "the settings were not saved: " + name + " is a socket", fs::file_type::socket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leads_to);
        fs::remove(file());
        fs::create_symlink(nodes / c.leads_to, file());
        FifoReader reader(nodes / "fifo");
        set_values(0x230, 7, 0);
        EXPECT_EQ(settings_write(), c.line);
        EXPECT_EQ(reader.done(), std::string(c.leads_to) == "fifo" ? "3\n7\n0\n0\n0\n" : "");
        EXPECT_TRUE(fs::is_symlink(file()));
        EXPECT_EQ(fs::symlink_status(nodes / c.leads_to).type(), c.stays);
        EXPECT_TRUE(only_the_settings_file_in(work));
        EXPECT_EQ(std::distance(fs::directory_iterator(nodes), fs::directory_iterator()), 5);
    }
}
