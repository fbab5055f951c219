// The command monitor holds C:\BUFF.TMP open from entry to Q. When the file loses its name
// meanwhile (removed or replaced from outside, or from the monitor's own shell), the changes
// must end up under the name, or the operator must be told before they are thrown away.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "edit/monitor.h"
#include "edit_fixture.h"
#include "platform/console/console.h"
#include "platform/dos/file_replace.h"
#include "platform/dos/interpreter.h"

namespace fs = std::filesystem;

namespace {
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}
}  // namespace

class MonitorBackingFileTest : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        backing = Backing::file;
        make_buffer(backing, counting(0x200));
    }
    std::vector<uint8_t> expected_after_fills() const {
        auto want = counting(0x200);
        for (int a = 0; a <= 0xF; ++a) want[a] = 0x77;
        for (int a = 0x100; a <= 0x10F; ++a) want[a] = 0x55;
        return want;
    }
    bool no_leftovers() const {
        for (auto& e : fs::directory_iterator(drive_c))
            if (e.path().filename() != "BUFF.TMP") return false;
        return true;
    }
};

// Whatever happened to the name while the monitor was open, Q leaves the monitor's content
// under it.
TEST_F(MonitorBackingFileTest, ChangesSurviveTheFileLosingItsNameFromOutside) {
    struct Case {
        const char* what;
        void (*lose)(const fs::path& file, const fs::path& dir);
    };
    const Case cases[] = {
        {"removed", [](const fs::path& f, const fs::path&) { fs::remove(f); }},
        {"replaced by another file",
         [](const fs::path& f, const fs::path& dir) {
             fs::rename(f, dir / "moved.bin");
             std::ofstream(f, std::ios::binary) << "other";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_buffer(backing, counting(0x200));
        console.text("F 0,F,77\r");
        console.then([&] {
            c.lose(backing_host(), tmp);
            console.text("F 100,10F,55\r");
        });
        console.then([&] { console.text("Q\r"); });
        EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
        EXPECT_FALSE(buffer_file_open());
        EXPECT_EQ(read_host_file(backing_host()), expected_after_fills());
        EXPECT_TRUE(no_leftovers());
        fs::remove(tmp / "moved.bin");
    }
}

TEST_F(MonitorBackingFileTest, RemovedFromTheShellIsBackAtOnceAndTakesLaterChanges) {
    interpreter_set_program("/bin/sh");
    console.text("F 0,F,77\r");
    console.then([&] { console.text(". rm -f '" + backing_host() + "'\r"); });
    console.then([&] {
        EXPECT_TRUE(fs::exists(backing_host()));
        console.text("F 100,10F,55\r");
    });
    console.then([&] {
        // Written through to the named file, not to the one the shell removed.
        EXPECT_EQ(read_host_file(backing_host()), expected_after_fills());
        console.text("Q\r");
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_EQ(read_host_file(backing_host()), expected_after_fills());
}

TEST_F(MonitorBackingFileTest, NameThatCannotBeWrittenAgainWarnsOnceThenQuits) {
    console.text("F 0,F,77\r");
    console.then([&] {
        // The drive's folder went with it, and a file in its place keeps it from being made again.
        fs::remove_all(drive_c);
        std::ofstream(drive_c) << "x";
        console.text("Q\r");
    });
    console.then([&] {
        EXPECT_TRUE(buffer_file_open());
        EXPECT_EQ(trimmed_row(cursor_row() - 2),
                  "C:\\BUFF.TMP is gone and cannot be written again; Q again quits, changes lost");
        EXPECT_EQ(trimmed_row(cursor_row()), "==");
        console.text("Q\r");
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_FALSE(buffer_file_open());
    EXPECT_TRUE(fs::is_regular_file(drive_c));
}

TEST_F(MonitorBackingFileTest, DriveFolderRemovedWithTheFileIsMadeAgain) {
    console.text("F 0,F,77\r");
    console.then([&] {
        fs::remove_all(drive_c);
        console.text("F 100,10F,55\rQ\r");
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_EQ(read_host_file(backing_host()), expected_after_fills());
}

// A link that has the form of the temporaries' names (another run's, or planted) is neither
// written through nor taken away: the copy goes to a name of its own.
TEST_F(MonitorBackingFileTest, LinkLeftAtATemporarysNameIsNotWrittenThrough) {
    const fs::path victim = tmp / "victim";
    std::ofstream(victim) << "keep";
    const fs::path planted = drive_c / (std::string(SAFE_TEMP_PREFIX) + "Plant0");
    fs::create_symlink(victim, planted);
    console.text("F 0,F,77\r");
    console.then([&] {
        fs::remove(backing_host());
        console.text("F 100,10F,55\rQ\r");
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_EQ(read_host_file(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_host_file(backing_host()), expected_after_fills());
    EXPECT_TRUE(fs::is_symlink(planted));
    fs::remove(planted);
    EXPECT_TRUE(no_leftovers());
}

