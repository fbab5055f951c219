// The Debian package, built by CPack from this build into a folder of the test's own and
// unpacked there with dpkg-deb -x (never installed into the system): it holds the program, the
// man page and the README, names its run-time libraries, and the unpacked program runs from a
// folder outside the source tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/run_command.h"
#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (run_command("command -v dpkg-deb >/dev/null").code != 0) GTEST_SKIP() << "dpkg-deb is not installed";
        char templ[] = "/tmp/bprom-package-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    // Builds the package into dir and unpacks it into dir/root; the package's path.
    fs::path build_and_unpack() {
        const CommandResult made = run_command(shell_quote(BPROM_CPACK) + " --config " +
                                               shell_quote(std::string(BPROM_BUILD_DIR) + "/CPackConfig.cmake") +
                                               " -B " + shell_quote(dir.string()) + " 2>&1");
        EXPECT_EQ(made.code, 0) << made.out;
        fs::path deb;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".deb") {
                EXPECT_TRUE(deb.empty()) << "two packages: " << deb << " and " << e.path();
                deb = e.path();
            }
        if (deb.empty()) {
            ADD_FAILURE() << "no package in " << dir << ":\n" << made.out;
            return deb;
        }
        const CommandResult unpacked =
            run_command("dpkg-deb -x " + shell_quote(deb.string()) + " " + shell_quote((dir / "root").string()) + " 2>&1");
        EXPECT_EQ(unpacked.code, 0) << unpacked.out;
        return deb;
    }

    fs::path dir;
};

}  // namespace

TEST_F(PackageTest, HoldsTheProgramManPageAndReadmeAndNamesItsLibraries) {
    const fs::path deb = build_and_unpack();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(deb.filename().string().rfind("bprom_" BPROM_VERSION "_", 0), 0u) << deb;

    const CommandResult info = run_command("dpkg-deb -I " + shell_quote(deb.string()) + " 2>&1");
    ASSERT_EQ(info.code, 0) << info.out;
    EXPECT_NE(info.out.find("\n Package: bprom\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\n Version: " BPROM_VERSION "\n"), std::string::npos) << info.out;
    const size_t depends = info.out.find("\n Depends: ");
    ASSERT_NE(depends, std::string::npos) << info.out;
    const std::string depends_line = info.out.substr(depends + 1, info.out.find('\n', depends + 1) - depends - 1);
    EXPECT_NE(depends_line.find("libncursesw"), std::string::npos) << depends_line;

    // Exactly these files, so that no test program or build file slips in.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "root"))
        if (!e.is_directory()) files.insert(fs::relative(e.path(), dir / "root").string());
    EXPECT_EQ(files, (std::set<std::string>{"usr/bin/bprom", "usr/share/man/man1/bprom.1",
                                            "usr/share/doc/bprom/README.md"}));
}

TEST_F(PackageTest, UnpackedProgramRunsFromAnyFolder) {
    ASSERT_FALSE(build_and_unpack().empty());
    const std::string bprom = (dir / "root/usr/bin/bprom").string();

    CommandResult r = run_command("cd / && " + shell_quote(bprom) + " --version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "bprom " BPROM_VERSION "\n");
    r = run_command("cd / && " + shell_quote(bprom) + " --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: bprom", 0), 0u) << r.out;

    // The whole program in a terminal, started in a folder of its own with its data there.
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession tmux;
    tmux.use_binary(bprom);
    ASSERT_TRUE(tmux.start_bprom());
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    EXPECT_TRUE(tmux.wait_for_text(1, 3, "BPROM section V1.00")) << tmux.dump();
    tmux.type("Q");
    const TermExit end = tmux.wait_for_exit();
    EXPECT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(fs::exists(tmux.dir() / "bprom.DAT"));
}
