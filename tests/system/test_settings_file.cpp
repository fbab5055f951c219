// The settings file written at quit by the built program, run as an unprivileged user where
// root's rights would hide what the file's and the folder's permissions do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/binary_copy.h"
#include "support/file_content.h"
#include "support/run_command.h"
#include "support/special_files.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class SettingsFileAsNobody : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
        const std::string& binary = binary_for_other_users();
        ASSERT_FALSE(binary.empty()) << "the program could not be copied for another user";
        // The copy keeps the program's name, and so the settings file's: bprom.DAT.
        settings = tmux.dir() / (fs::path(binary).filename().string() + ".DAT");
        const fs::path wrapper = tmux.dir() / "as-nobody";
        std::ofstream(wrapper) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- "
                               << shell_quote(binary) << " \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        tmux.use_binary(wrapper.string());
        // A chip file already there, so that the folder's permissions matter only to the
        // settings file.
        std::ofstream(tmux.dir() / "socket.chip", std::ios::binary) << std::string(512, '\0');
        fs::permissions(tmux.dir() / "socket.chip", fs::perms::all);
    }

    // Starts the program, quits at once, and gives back how it ended.
    TermExit start_and_quit() {
        if (!tmux.start_bprom()) return {};
        if (!tmux.wait_for_text(1, 25, "Select function ? ")) return {};
        tmux.type("q");
        return tmux.wait_for_exit();
    }

    // A temporary of the program's left in its folder.
    bool temporary_left() const {
        for (const auto& e : fs::directory_iterator(tmux.dir()))
            if (e.path().filename().string().rfind(".bprom-", 0) == 0) return true;
        return false;
    }

    TmuxSession tmux;
    fs::path settings;
};

// A read-only file is kept as it is (not replaced by a writable one, though the folder would
// take one), and the program says so in one line once the terminal is back. The exit code
// stays 0.
TEST_F(SettingsFileAsNobody, ReadOnlyFileIsKeptAndSaidAfterTheScreen) {
    std::ofstream(settings) << "E\n0\n0\n9\n9\n";   // a write would make lines 4 and 5 0
    fs::permissions(settings, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(tmux.dir(), fs::perms::all);
    const TermExit end = start_and_quit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same);
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.lines_before_exit(), "bprom: the settings were not saved: bprom.DAT is read-only\n") << tmux.dump();
    EXPECT_EQ(file_content(settings), "E\n0\n0\n9\n9\n");
    EXPECT_FALSE(temporary_left());
}

// A writable file in a folder that takes no new file is rewritten in place, with nothing said.
TEST_F(SettingsFileAsNobody, WritableFileInAFolderWithoutRoomIsRewrittenInPlace) {
    std::ofstream(settings) << "E\n0\n0\n9\n9\n";   // lines 4 and 5 are not read: written as 0
    fs::permissions(settings, fs::perms::all);
    fs::permissions(tmux.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto inode = [&] {
        struct stat st {};
        return ::stat(settings.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    const TermExit end = start_and_quit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(tmux.lines_before_exit(), "") << tmux.dump();
    EXPECT_EQ(file_content(settings), "E\n0\n0\n0\n0\n");
    EXPECT_EQ(inode(), before);   // the same file, written over
}

// A settings file that leads to a null device (a way to keep a program from saving its
// settings): the lines go there, nothing is said, the exit is 0 and the device stays one.
TEST_F(SettingsFileAsNobody, ALinkToANullDeviceTakesTheLinesSilently) {
    const fs::path null = tmux.dir() / "null";
    if (!make_null_device(null)) GTEST_SKIP() << "this machine does not allow a device node here";
    fs::create_symlink(null, settings);
    fs::permissions(tmux.dir(), fs::perms::all);
    const TermExit end = start_and_quit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(tmux.lines_before_exit(), "") << tmux.dump();
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_TRUE(fs::is_character_file(null));
    EXPECT_FALSE(temporary_left());
}

}  // namespace
