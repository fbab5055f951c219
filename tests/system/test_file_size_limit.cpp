// The built program under a real file-size limit (ulimit -f): a write past it fails as on a
// full disk, with the program's own message, and the program goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_content.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

// Names in the folder other than the session's own files.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "C" && n != "xdg" && n != "pid" && n != "run.sh" && n != "tmux.conf") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class UnderAFileSizeLimit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        tmux.run_before("ulimit -f 0");
    }
    TmuxSession tmux;
};

// The chip file cannot be made: one line, no file left behind, the run ends before the screen.
TEST_F(UnderAFileSizeLimit, ChipFileThatCannotBeMadeEndsTheStartWithOneLine) {
    ASSERT_TRUE(tmux.start_bprom());
    const TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 1) << tmux.dump();
    EXPECT_TRUE(end.tty_same);
    const std::string chip = (tmux.dir() / "socket.chip").string();
    EXPECT_EQ(tmux.lines_before_exit(), "bprom: cannot write the chip file " + chip + ": File too large\n")
        << tmux.dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(chip)));
}

// A save past the limit: "File write error !", the old file as it was, no temporary file, and
// the menu again.
TEST_F(UnderAFileSizeLimit, SavePastTheLimitFailsAndTheProgramGoesOn) {
    std::ofstream(tmux.dir() / "socket.chip", std::ios::binary) << std::string(512, '\0');
    std::ofstream(tmux.dir() / "OLD.BIN", std::ios::binary) << "old content";
    ASSERT_TRUE(tmux.start_bprom());
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("3");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "File name: ")) << tmux.dump();
    tmux.type("OLD.BIN");
    tmux.key("Enter");
    tmux.key("Enter");   // start 0
    tmux.key("Enter");   // end 1FF: the whole buffer
    ASSERT_TRUE(tmux.wait_for_text(42, 16, "FILE EXISTS! OVERWRITE(Y/N)? ")) << tmux.dump();
    tmux.type("Y");
    ASSERT_TRUE(tmux.wait_for_text(42, 17, "File write error !")) << tmux.dump();
    EXPECT_EQ(file_content(tmux.dir() / "OLD.BIN"), "old content");
    EXPECT_EQ(names_in(tmux.dir()), (std::vector<std::string>{"OLD.BIN", "socket.chip"}));

    // Back at the menu once the message has been read; the program still takes keys.
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text(42, 17, 18) != "File write error !"; })) << tmux.dump();
    EXPECT_TRUE(tmux.program_alive());
    tmux.type("q");
    const TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same);
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    // The settings file could not be written either: said once the terminal is back.
    EXPECT_EQ(tmux.lines_before_exit(), "bprom: the settings were not saved: bprom.DAT: File too large\n")
        << tmux.dump();
    EXPECT_EQ(names_in(tmux.dir()), (std::vector<std::string>{"OLD.BIN", "socket.chip"}));
}

}  // namespace
