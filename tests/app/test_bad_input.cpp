// The whole program against bad surroundings: a settings file of rubbish, drives mapped to
// folders that are not there. Each ends in the program's own message or its documented
// behaviour, never a crash and never lost data.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_program.h"
#include "app/settings.h"
#include "buffer/data_buffer.h"
#include "buffer/load_screen.h"
#include "buffer/save_screen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/dos/file_replace.h"
#include "support/fixture.h"
#include "support/buffer_maker.h"

namespace fs = std::filesystem;

namespace {
bool screen_shows(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
        if (screen_row(r).find(text) != std::string::npos) return true;
    return false;
}
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

class BadInputTest : public BpromTest {
protected:
    fs::path settings() const { return work / settings_file_name(); }
};

// Rubbish in every line, indexes far past the device library: the selection falls back to
// the first entry, the screen shows it, and Q writes a clean file.
TEST_F(BadInputTest, SettingsFileOfRubbishGivesAWorkingSelection) {
    std::string binary = "\x01\xFF\x7F\n7FFF\n-8000\n";
    binary += std::string("\0\0\0\x80\r\r\n", 7);
    const std::string cases[] = {
        binary,
        "E\n7FFF\n7FFF\n",
        "E\n0\n-1\n",
        std::string(100 * 1024, 'F'),   // one line, no line end
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        std::ofstream(settings(), std::ios::binary) << text;
        console.keys({'q'});
        int code = -5;
        EXPECT_EQ(run_until_script_ends([&] { code = main_program(); }), -2);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(file_text(settings()).substr(2), "0\n0\n0\n0\n");
    }
}

// A drive C: that cannot be made (its parent is a file): with no far memory every operation
// that needs C:\BUFF.TMP says so in its own way and the program goes on.
TEST_F(BadInputTest, DriveThatCannotBeMadeFailsEachOperationWithItsOwnMessage) {
    std::ofstream(tmp / "blocker") << "x";
    dos_mount('C', (tmp / "blocker" / "C").string());
    dos_init();
    far_set_limit(0);
    std::ofstream(work / "D.BIN", std::ios::binary) << "\x01\x02\x03";

    console.text("2D.BIN\rB\r");
    console.then([&] {
        EXPECT_TRUE(screen_shows("C:\\BUFF.TMP open error !"));
        console.text("\r4");   // the monitor has no file to hold: back at once
    });
    console.then([&] {
        EXPECT_TRUE(screen_shows("Select function ?"));
        console.text("q");
    });
    int code = -5;
    EXPECT_EQ(run_until_script_ends([&] { code = main_program(); }), -2);
    EXPECT_EQ(code, 0);

    // The save screen shows its error for a moment and returns; the menu would clear it.
    console.text("OUT.BIN\r\r\r");
    EXPECT_EQ(run_until_script_ends([] { save_screen(); }), -2);
    EXPECT_TRUE(screen_shows("File open error !"));
    EXPECT_FALSE(fs::exists(work / "OUT.BIN"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "blocker"));
}

TEST_F(BadInputTest, MissingFolderOfDriveCIsMadeLikeTheDefaultOne) {
    const fs::path c = tmp / "new" / "drive";
    dos_mount('C', c.string());
    dos_init();
    far_set_limit(0);
    std::ofstream(work / "D.BIN", std::ios::binary) << "\x01\x02\x03";
    console.text("2D.BIN\rB\r");
    console.then([&] { console.text("\rq"); });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -2);
    ASSERT_TRUE(fs::is_directory(c));
    EXPECT_EQ(file_text(c / "BUFF.TMP").substr(0, 3), "\x01\x02\x03");
}

// A drive mapped to a folder that is not there lists nothing, like an empty drive; a name
// typed on it fails to open.
TEST_F(BadInputTest, DriveMappedToAMissingFolderHasNoEntries) {
    dos_mount('D', (tmp / "nowhere" / "d").string());
    dos_init();
    g_load->browse_directory = "C:";
    std::ofstream(drive_c / "ON_C.BIN") << "x";
    console.keys({key::TAB, 'D'});
    console.then([&] {
        EXPECT_EQ(g_load->browse_directory, "C:");
        EXPECT_TRUE(screen_shows("ON_C.BIN"));
        console.keys({key::TAB});
        console.text("D:\\X.BIN\rB\r");
    });
    console.then([&] { EXPECT_TRUE(screen_shows("open error")); });
    EXPECT_EQ(run_until_script_ends([] { load_screen(); }), -1);
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

// Links left under names of the temporaries' form (by a killed run, or planted by another
// user): the program's new files go to names of their own, nothing is written through the links
// and they stay where they are.
TEST_F(BadInputTest, LinksLeftAtTemporaryNamesAreNeverWrittenThrough) {
    const fs::path victim = tmp / "victim";
    const std::string kept = "not yours to change";
    std::ofstream(victim, std::ios::binary) << kept;
    const fs::path to_victim = work / (std::string(SAFE_TEMP_PREFIX) + "Victim");
    const fs::path to_nowhere = work / (std::string(SAFE_TEMP_PREFIX) + "Nowhere");
    fs::create_symlink(victim, to_victim);
    fs::create_symlink(tmp / "made-elsewhere", to_nowhere);

    // The settings file, at quit.
    settings_write();
    EXPECT_EQ(file_text(victim), kept);
    EXPECT_EQ(file_text(settings()), "E\n0\n0\n0\n0\n");

    // The save screen.
    make_buffer(4, Backing::memory, {});
    console.text("OUT.BIN\r\r\r\r");
    EXPECT_EQ(run_until_script_ends([] { save_screen(); }), -2);
    EXPECT_EQ(file_text(victim), kept);
    EXPECT_FALSE(fs::exists(tmp / "made-elsewhere"));
    EXPECT_EQ(file_text(work / "OUT.BIN"), std::string(4, '\0'));
    EXPECT_TRUE(fs::is_symlink(to_victim));
    EXPECT_TRUE(fs::is_symlink(to_nowhere));
}
