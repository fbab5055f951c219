// The package's changelog and copyright file as cmake/debian_docs.cmake makes them from a
// source tree: run here on small trees of the test's own, as the configure step runs it on
// the real one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_content.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

// It holds a blank and angle brackets, so it must reach the shell quoted, and the expected
// changelog trailers below repeat it literally.
const char* const CONTACT = "Jo Maintainer <jo@example.org>";

// CMake's messages as one line: it wraps them at blanks.
std::string one_line(const std::string& text) {
    // Runs of blanks and newlines shrink to one blank and leading ones vanish, so "a\n  b" becomes
    // "a b". Searched phrases must therefore hold single blanks only.
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!out.empty() && out.back() != ' ')) out.push_back(blank ? ' ' : c);
    }
    return out;
}

class DebianDocsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char templ[] = "/tmp/bprom-debian-docs-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        fs::create_directory(dir / "src");
    }
    void TearDown() override {
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        // TearDown runs even when SetUp failed; dir is then still empty and there is nothing to
        // remove.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // make() starts CMake. Opening truncates, so a second write() of the same name replaces
        // the first.
        std::ofstream(dir / "src" / name, std::ios::binary) << text;
    }

    // The generator on dir/src into dir/OUT; its exit code and what it printed.
    CommandResult make(const std::string& version, const std::string& contact = CONTACT,
                       const std::string& license_name = "", const std::string& out = "out") const {
        // The -D definitions have to stand before -P, since CMake sets them before it runs the
        // script. VERSION goes in unquoted, so it must hold nothing special to the shell.
        std::string command = shell_quote(BPROM_CMAKE) + " -DSOURCE_DIR=" + shell_quote((dir / "src").string()) +
                              " -DOUTPUT_DIR=" + shell_quote((dir / out).string()) + " -DVERSION=" + version +
                              " " + shell_quote("-DCONTACT=" + contact);
        // With no name the definition is left out altogether rather than passed empty.
        if (!license_name.empty()) command += " -DLICENSE_NAME=" + shell_quote(license_name);
        // CMake prints its errors on stderr; joining it to stdout lets the tests search them in
        // the result's out.
        return run_command(command + " -P " + shell_quote(std::string(BPROM_SOURCE_DIR) + "/cmake/debian_docs.cmake") +
                           " 2>&1");
    }

    std::string changelog() const { return run_command("gzip -dc " + shell_quote((dir / "out/changelog.gz").string())).out; }
    std::string copyright() const { return file_content(dir / "out/copyright"); }

    fs::path dir;
};

}  // namespace

TEST_F(DebianDocsTest, ChangelogHasOneEntryPerReleaseNewestFirst) {
    write("CHANGELOG",
          "Changes of bprom.\n"
          "Its preamble: any text, even - this.\n"
          "\n"
          "1.1.0 (2028-02-29)\n"
          "\n"
          "- Second; with [brackets], a semicolon\n"
          "  and a second line.\n"
          "\n"
          "- Another.\n"
          "1.0.0 (2026-12-25)\n"
          "- First.\n");
    const CommandResult r = make("1.1.0");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string expected =
        "bprom (1.1.0) unstable; urgency=medium\n"
        "\n"
        "  * Second; with [brackets], a semicolon\n"
        "    and a second line.\n"
        "  * Another.\n"
        "\n"
        " -- Jo Maintainer <jo@example.org>  Tue, 29 Feb 2028 00:00:00 +0000\n"
        "\n"
        "bprom (1.0.0) unstable; urgency=medium\n"
        "\n"
        "  * First.\n"
        "\n"
        " -- Jo Maintainer <jo@example.org>  Fri, 25 Dec 2026 00:00:00 +0000\n";
    EXPECT_EQ(changelog(), expected);
    // The years run from the oldest release, 2026, to the newest, 2028.
    EXPECT_NE(copyright().find("\nCopyright: 2026-2028 The bprom authors\n"), std::string::npos) << copyright();

    // Debian's own reader takes it without a word.
    if (run_command("command -v dpkg-parsechangelog >/dev/null").code == 0) {
        // This reads the plain changelog, which the generator leaves beside the compressed one.
        const CommandResult parsed =
            run_command("dpkg-parsechangelog -l " + shell_quote((dir / "out/changelog").string()) + " -S Version 2>&1");
        EXPECT_EQ(parsed.code, 0);
        EXPECT_EQ(parsed.out, "1.1.0\n");
    }

    // Nothing of the time or place of the build goes in: another build elsewhere gives the
    // same bytes.
    ASSERT_EQ(make("1.1.0", CONTACT, "", "elsewhere").code, 0);
    // The compressed files are compared, so a time or path in the gzip header would show as well
    // as one in the text.
    EXPECT_EQ(file_content(dir / "elsewhere/changelog.gz"), file_content(dir / "out/changelog.gz"));
}

TEST_F(DebianDocsTest, WeekdaysFollowTheCalendar) {
    // The dates sit around leap days: 2000 has a 29 February, so 1 March is the day after Tuesday
    // the 29th, while 2100, a century year not divisible by 400, has none.
    const struct {
        const char* date;
        const char* when;
    } cases[] = {
        {"1970-01-01", "Thu, 01 Jan 1970"}, {"2000-02-29", "Tue, 29 Feb 2000"}, {"2000-03-01", "Wed, 01 Mar 2000"},
        {"2024-01-01", "Mon, 01 Jan 2024"}, {"2026-12-25", "Fri, 25 Dec 2026"}, {"2100-03-01", "Mon, 01 Mar 2100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        write("CHANGELOG", std::string("1.0.0 (") + c.date + ")\n- First.\n");
        const CommandResult r = make("1.0.0");
        // Stopping here matters: out is shared by all rounds, and a failed run could leave the
        // previous date's changelog to be read.
        ASSERT_EQ(r.code, 0) << r.out;
        // The search includes the two blanks that the trailer needs between address and weekday.
        EXPECT_NE(changelog().find(std::string("<jo@example.org>  ") + c.when + " 00:00:00 +0000\n"), std::string::npos)
            << changelog();
    }
}

TEST_F(DebianDocsTest, MalformedChangelogIsRefusedNamingWhy) {
    const struct {
        const char* text;   // nullptr: no CHANGELOG at all
        const char* version;
        const char* says;
    } cases[] = {
        {nullptr, "1.0.0", "CHANGELOG is missing"},
        {"Only a preamble.\n", "1.0.0", "names no release"},
        {"1.0.0 (2026-12-25)\n- First.\n", "1.1.0", "the newest release is 1.0.0, the program's version 1.1.0"},
        {"1.0.0 (2026-02-29)\n- First.\n", "1.0.0", "2026-02-29 is no date"},
        {"1.0.0 (2026-13-01)\n- First.\n", "1.0.0", "2026-13-01 is no date"},
        {"1.0.0 (25.12.2026)\n- First.\n", "1.0.0", "the date 25.12.2026 is not YYYY-MM-DD"},
        {"1.1.0 (2027-01-01)\n\n1.0.0 (2026-12-25)\n- First.\n", "1.1.0", "CHANGELOG:3: the release before 1.0.0 lists no change"},
        {"1.0.0 (2026-12-25)\n", "1.0.0", "the last release lists no change"},
        {"1.0.0 (2026-12-25)\n- First.\n1.0.0 (2026-12-24)\n- Again.\n", "1.0.0", "CHANGELOG:3: release 1.0.0 is there twice"},
        {"1.0.0 (2026-12-25)\n* First.\n", "1.0.0", "CHANGELOG:2: not a change"},
        {"1.0.0 (2026-12-25)\n  a further line before any change\n", "1.0.0", "CHANGELOG:2: not a change"},
        {"1.0.0 (2026-12-25)\n- First.\n   three blanks\n", "1.0.0", "CHANGELOG:3: not a change"},
        {"1.0.0 (2026-12-25)\n- First.  \n", "1.0.0", "CHANGELOG:2: not a change"},
        {"1.0.0 (2026-12-25)\n- First,\n  a further line that is far too long for a Debian changelog's lines of 80 columns.\n", "1.0.0",
         "CHANGELOG:3: longer than 78 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        std::error_code ec;
        // The previous round's file has to go, or a case with no text would find it.
        fs::remove(dir / "src/CHANGELOG", ec);
        if (c.text) write("CHANGELOG", c.text);
        const CommandResult r = make(c.version);
        EXPECT_NE(r.code, 0);
        // The message is joined to one line first, as CMake may wrap it in the middle of the
        // phrase.
        EXPECT_NE(one_line(r.out).find(c.says), std::string::npos) << r.out;
    }
    // A line of 78 characters is still taken.
    write("CHANGELOG", "1.0.0 (2026-12-25)\n- " + std::string(76, 'x') + "\n");
    EXPECT_EQ(make("1.0.0").code, 0);
}

TEST_F(DebianDocsTest, MaintainerIsANameAndAnAddress) {
    write("CHANGELOG", "1.0.0 (2026-12-25)\n- First.\n");
    // In turn: no address, no name, no angle brackets, no @ in the address, and text after the
    // closing bracket.
    for (const char* bad : {"nobody", "<jo@example.org>", "Jo jo@example.org", "Jo <jo>", "Jo <jo@example.org> x"}) {
        const CommandResult r = make("1.0.0", bad);
        EXPECT_NE(r.code, 0) << bad;
        EXPECT_NE(one_line(r.out).find("is not of the form \"Name <address>\""), std::string::npos) << r.out;
    }
    EXPECT_EQ(make("1.0.0", "Jo Q. Maintainer-Smith <jo.smith+deb@mail.example.org>").code, 0);
}

// Until a LICENSE file is there the licence is not chosen and the file says so; once it is,
// its text is the licence paragraph, under the short name given.
TEST_F(DebianDocsTest, CopyrightTakesTheLicenceFileWhenThereIsOne) {
    write("CHANGELOG", "1.0.0 (2026-12-25)\n- First.\n");
    // A single release gives a single year, not a range.
    const std::string head =
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: bprom\n"
        "\n"
        "Files: *\n"
        "Copyright: 2026 The bprom authors\n";
    ASSERT_EQ(make("1.0.0").code, 0);
    EXPECT_EQ(copyright(), head + "License: other\n The authors of bprom have not chosen its licence yet.\n");

    // Naming a licence without its text is an error, whereas the run above with neither succeeds.
    CommandResult r = make("1.0.0", CONTACT, "Expat");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(one_line(r.out).find("the licence is Expat, but there is no"), std::string::npos) << r.out;

    // Blank lines at both ends and blanks at a line's end are to vanish, while each of the two
    // inner blank lines becomes " .". The semicolon and brackets are characters that CMake's lists
    // treat specially, so they must come through unchanged.
    write("LICENSE", "\nPermission is granted; to [anyone].   \n\n\nTHE SOFTWARE IS PROVIDED \"AS IS\".\n\n");
    r = make("1.0.0", CONTACT, "Expat");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(copyright(), head +
                               "License: Expat\n"
                               " Permission is granted; to [anyone].\n"
                               " .\n"
                               " .\n"
                               " THE SOFTWARE IS PROVIDED \"AS IS\".\n");
    // A licence text with no short name given is still the text, under "other".
    ASSERT_EQ(make("1.0.0").code, 0);
    EXPECT_NE(copyright().find("License: other\n Permission is granted"), std::string::npos) << copyright();

    // Lines of nothing but blanks count as empty, and the run fails instead of falling back to the
    // "not chosen" text.
    write("LICENSE", "\n \n");
    r = make("1.0.0");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(one_line(r.out).find("LICENSE is empty"), std::string::npos) << r.out;
}
