// The built program run by root on a machine where another user (a uid with no account) plants
// names in a folder they share, as /tmp is: links to root's private files, links to nothing,
// their own files, and names of the temporaries' form. No writer of the program writes through
// them or over them: the command line's output, its production log, the port log, the chip file
// and, on the screens, the settings file at Q.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_content.h"
#include "support/other_users.h"
#include "support/run_command.h"
#include "support/special_files.h"
#include "support/test_lock_dir.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class SharedFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run commands as another user";
        char templ[] = "/tmp/bprom-shared-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        alice = free_uid(0);
        shared = dir / "s";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        secret = dir / "r";
        fs::create_directory(secret);
        fs::permissions(secret, fs::perms::owner_all);
        std::ofstream(secret / "precious") << "precious";
        chip = dir / "socket.chip";
        std::ofstream(chip, std::ios::binary) << std::string(512, '\0');
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    // A shell line run by alice in dir.
    void as_alice(const std::string& line) {
        const CommandResult r =
            run_command("cd " + shell_quote(dir.string()) + " && " + as_user(alice) + " sh -c " + shell_quote(line));
        ASSERT_EQ(r.code, 0) << line;
    }
    struct Run {
        int code;
        std::string err;
    };
    // bprom with ARGS and the environment env, run by root in dir.
    Run bprom(const std::string& args, const std::string& env = "") {
        const CommandResult r = run_command(
            "cd " + shell_quote(dir.string()) + " && env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" + shell_quote(dir.string()) +
            " BPROM_SIM_CHIP=" + shell_quote(chip.string()) + " BPROM_LOCK_DIR=" + shell_quote(test_lock_dir()) +
            " BPROM_SPEED=fast " + env + " " + shell_quote(BPROM_BINARY) + " " + args + " 2>" +
            shell_quote((dir / "err").string()));
        return {r.code, file_content(dir / "err")};
    }
    std::string theirs() const { return "uid " + std::to_string(alice); }

    fs::path dir, shared, secret, chip;
    uint32_t alice = 0;
};

// Each writer of the command line, aimed at a name alice planted: refused with one line that
// names the name, its owner and the rule, exit 2, and root's files as they were.
TEST_F(SharedFolders, NoWriterOfTheCommandLineFollowsOrWritesAPlantedName) {
    SKIP_UNLESS(make_null_device(dir / "null"));
    const std::string a = theirs();
    const std::string link_rule = " is a link of " + a + " in a shared folder; not followed";
    const struct Case {
        const char* what;
        const char* plant;   // as alice, in dir
        std::string args, env, line;
    } cases[] = {
        {"a link to root's private file as read's output", "ln -s \"$PWD/r/precious\" s/dump.bin", "read -q s/dump.bin", "",
         "bprom: s/dump.bin" + link_rule + "; nothing was changed\n"},
        {"a link to nothing, in root's private folder", "ln -s \"$PWD/r/made\" s/dump.bin", "read -q s/dump.bin", "",
         "bprom: s/dump.bin" + link_rule + "; nothing was changed\n"},
        {"a link to a device", "ln -s \"$PWD/null\" s/dump.bin", "read -q s/dump.bin", "",
         "bprom: s/dump.bin" + link_rule + "; nothing was changed\n"},
        {"a link to a device in a folder that only alice writes",
         "mkdir -m 755 s/alices && ln -s \"$PWD/null\" s/alices/dev", "read -q s/alices/dev", "",
         "bprom: s/alices/dev: " + (fs::path(dir) / "null").string() + " is a device reached through a link of " + a +
             "; not written; nothing was changed\n"},
        {"a file of alice's", "echo theirs > s/dump.bin && chmod 666 s/dump.bin", "read -q s/dump.bin", "",
         "bprom: s/dump.bin is a file of " + a + " in a shared folder; not written; nothing was changed\n"},
        {"a link as the production log", "ln -s \"$PWD/r/precious\" s/run.log", "blank -q --log s/run.log", "",
         "bprom: the log s/run.log" + link_rule + "\n"},
        {"a link as the port log", "ln -s \"$PWD/r/precious\" s/ports.log", "blank -q", "BPROM_PORT_LOG=s/ports.log",
         "bprom: the port log s/ports.log" + link_rule + "\n"},
        {"a link as the chip file", "ln -s \"$PWD/r/precious\" s/socket.chip", "blank -q", "BPROM_SIM_CHIP=s/socket.chip",
         "bprom: the chip file s/socket.chip" + link_rule + "\n"},
        {"a link to nothing as the chip file", "ln -s \"$PWD/r/made\" s/socket.chip", "blank -q",
         "BPROM_SIM_CHIP=s/socket.chip", "bprom: the chip file s/socket.chip" + link_rule + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(shared)) fs::remove_all(e.path());
        as_alice(c.plant);
        const Run r = bprom(c.args, c.env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(file_content(secret / "precious"), "precious");
        EXPECT_FALSE(fs::exists(secret / "made"));
        EXPECT_TRUE(fs::is_character_file(dir / "null"));
    }
    // Alice's file is still hers, with what she wrote.
    as_alice("echo theirs > s/dump.bin && chmod 666 s/dump.bin");
    EXPECT_EQ(bprom("read -q s/dump.bin").code, 2);
    EXPECT_EQ(file_content(shared / "dump.bin"), "theirs\n");
}

// The links a user makes for themself keep working: root's own link in the shared folder, and
// alice's link in a folder that only she may write, lead where they say.
TEST_F(SharedFolders, LinksOfTheUserOrInAFolderNobodyElseWritesAreFollowed) {
    fs::create_symlink(secret / "dump.bin", shared / "mine.bin");
    EXPECT_EQ(bprom("read -q s/mine.bin").code, 0) << file_content(dir / "err");
    EXPECT_EQ(file_content(secret / "dump.bin"), std::string(512, '\0'));
    EXPECT_TRUE(fs::is_symlink(shared / "mine.bin"));
    as_alice("mkdir -m 755 s/alices && ln -s \"$PWD/s/out.bin\" s/alices/out.bin");
    EXPECT_EQ(bprom("read -q s/alices/out.bin").code, 0) << file_content(dir / "err");
    EXPECT_EQ(file_content(shared / "out.bin"), std::string(512, '\0'));
}

// A file of the temporaries' form that alice made is hers: a run beside it leaves it as it is,
// while a leftover of root's own that no run holds is reclaimed.
TEST_F(SharedFolders, AnotherUsersFileOfTheTemporariesFormIsLeftAlone) {
    as_alice("echo thesis > s/.bprom-Thesis");
    std::ofstream(shared / ".bprom-Left01") << "a killed run's";
    EXPECT_EQ(bprom("read -q s/out.bin").code, 0) << file_content(dir / "err");
    EXPECT_EQ(file_content(shared / ".bprom-Thesis"), "thesis\n");
    EXPECT_FALSE(fs::exists(shared / ".bprom-Left01"));
    EXPECT_EQ(file_content(shared / "out.bin"), std::string(512, '\0'));
}

// The screens started by root in a shared folder where alice planted the settings file as a
// link to a name in root's private folder: Q writes nothing there (neither the file the link
// names nor a file beside it is made or removed), says why once the screen is gone, and ends
// with 0.
TEST(SharedFolderScreens, APlantedSettingsFileIsNotWrittenAtQ) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run commands as another user";
    TmuxSession tmux;
    const uint32_t alice = free_uid(0);
    fs::permissions(tmux.dir(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path secret = tmux.dir() / "r";
    fs::create_directory(secret);
    fs::permissions(secret, fs::perms::owner_all);
    std::ofstream(secret / "victim.new") << "root's";
    const fs::path settings = tmux.dir() / (fs::path(BPROM_BINARY).filename().string() + ".DAT");
    ASSERT_EQ(run_command(as_user(alice) + " ln -s " + shell_quote((secret / "victim").string()) + " " +
                          shell_quote(settings.string()))
                  .code,
              0);
    ASSERT_TRUE(tmux.start_bprom());
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("q");
    const TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(end.tty_same);
    EXPECT_EQ(tmux.lines_before_exit(), "bprom: the settings were not saved: " + settings.string() + " is a link of uid " +
                                            std::to_string(alice) + " in a shared folder; not followed\n")
        << tmux.dump();
    EXPECT_FALSE(fs::exists(secret / "victim"));
    EXPECT_EQ(file_content(secret / "victim.new"), "root's");
    EXPECT_TRUE(fs::is_symlink(settings));
}

}  // namespace
