// The Debian package, built by CPack from this build into a folder of the test's own and
// unpacked there with dpkg-deb -x (never installed into the system): it holds the program, the
// man page, the README, the copyright file, the changelog and the bash completion, names its
// run-time libraries and its maintainer, and the unpacked program runs from a folder outside
// the source tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_content.h"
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

// The value of a control field of dpkg-deb -f, continuation lines included.
std::string control_field(const fs::path& deb, const std::string& field) {
    const CommandResult r = run_command("dpkg-deb -f " + shell_quote(deb.string()) + " " + field + " 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A value of this build's CMake cache ("" when it has none).
std::string cache_value(const std::string& name) {
    for (const std::string& line : lines_of(file_content(fs::path(BPROM_BUILD_DIR) / "CMakeCache.txt"))) {
        const size_t colon = line.find(':');
        if (line.compare(0, colon, name) == 0 && colon == name.size() && line.find('=') != std::string::npos)
            return line.substr(line.find('=') + 1);
    }
    return "";
}

// gzip -9n: no file name and no time in the header, the flag of the best compression.
void expect_gzip_9n(const fs::path& file) {
    const std::string gz = file_content(file);
    ASSERT_GE(gz.size(), 10u) << file;
    EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << file;
    EXPECT_EQ(gz[3] & 0x08, 0) << file << " holds a file name";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << file << " holds a time";
    EXPECT_EQ(gz[8], 2) << file << " is not compressed with -9";
}

std::string gunzip(const fs::path& file) {
    const CommandResult r = run_command("gzip -dc " + shell_quote(file.string()));
    EXPECT_EQ(r.code, 0) << file;
    return r.out;
}

}  // namespace

TEST_F(PackageTest, HoldsTheProgramAndItsDocumentsAndNamesItsLibraries) {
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
    EXPECT_EQ(files, (std::set<std::string>{"usr/bin/bprom", "usr/share/man/man1/bprom.1.gz",
                                            "usr/share/doc/bprom/README.md", "usr/share/doc/bprom/copyright",
                                            "usr/share/doc/bprom/changelog.gz",
                                            "usr/share/bash-completion/completions/bprom"}));
}

// What Debian asks of a package beyond its files: the description's form, the maintainer, a
// section, the man page and the changelog compressed as policy says.
TEST_F(PackageTest, ControlFieldsAndDocumentsAreInDebiansForm) {
    const fs::path deb = build_and_unpack();
    ASSERT_FALSE(deb.empty());
    const fs::path root = dir / "root";

    // A synopsis under 80 characters, then paragraphs of lines within 80, each begun by a blank.
    const std::vector<std::string> description = lines_of(control_field(deb, "Description"));
    ASSERT_GE(description.size(), 2u);
    EXPECT_FALSE(description[0].empty());
    EXPECT_LT(description[0].size(), 80u) << description[0];
    EXPECT_NE(description[0].back(), '.') << description[0];
    for (size_t i = 1; i < description.size(); ++i) {
        EXPECT_EQ(description[i].rfind(' ', 0), 0u) << description[i];
        EXPECT_LE(description[i].size(), 80u) << description[i];
    }
    EXPECT_EQ(control_field(deb, "Section"), "electronics");
    EXPECT_EQ(control_field(deb, "Priority"), "optional");

    // The maintainer is the one configured, and signs the changelog's newest entry.
    const std::string maintainer = control_field(deb, "Maintainer");
    EXPECT_EQ(maintainer, cache_value("BPROM_PACKAGE_CONTACT"));
    EXPECT_NE(maintainer.find(" <"), std::string::npos) << maintainer;
    const fs::path changelog = root / "usr/share/doc/bprom/changelog.gz";
    expect_gzip_9n(changelog);
    const std::vector<std::string> entries = lines_of(gunzip(changelog));
    ASSERT_GE(entries.size(), 5u);
    EXPECT_EQ(entries[0], "bprom (" BPROM_VERSION ") unstable; urgency=medium");
    std::string trailer;
    for (const std::string& line : entries)
        if (line.rfind(" -- ", 0) == 0) {
            trailer = line;
            break;
        }
    EXPECT_EQ(trailer.rfind(" -- " + maintainer + "  ", 0), 0u) << trailer;

    // The man page as it was built, compressed.
    const fs::path man = root / "usr/share/man/man1/bprom.1.gz";
    expect_gzip_9n(man);
    EXPECT_EQ(gunzip(man), file_content(BPROM_MAN_PAGE));

    // The machine-readable copyright file; with no LICENSE in the tree, no licence is chosen.
    const std::string copyright = file_content(root / "usr/share/doc/bprom/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos) << copyright;
    EXPECT_NE(copyright.find(" The bprom authors\n"), std::string::npos) << copyright;
    if (!fs::exists(fs::path(BPROM_SOURCE_DIR) / "LICENSE")) {
        EXPECT_NE(copyright.find("\nLicense: other\n The authors of bprom have not chosen its licence yet.\n"),
                  std::string::npos)
            << copyright;
    }

    // Stripped as dh_strip strips: no debugging symbols, no compiler notes.
    if (run_command("command -v readelf >/dev/null").code == 0) {
        const CommandResult sections =
            run_command("readelf -SW " + shell_quote((root / "usr/bin/bprom").string()) + " 2>&1");
        ASSERT_EQ(sections.code, 0) << sections.out;
        EXPECT_EQ(sections.out.find(".comment"), std::string::npos) << sections.out;
        EXPECT_EQ(sections.out.find(".debug"), std::string::npos) << sections.out;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << sections.out;
    }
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
