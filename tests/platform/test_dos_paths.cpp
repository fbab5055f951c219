// Drives, DOS paths and the current directory.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

class DosPathsTest : public BpromTest {
protected:
    void touch(const fs::path& p, const std::string& text = "") const {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(DosPathsTest, DriveMap) {
    EXPECT_EQ(dos_host_path("C:\\BUFF.TMP"), (drive_c / "BUFF.TMP").string());
    EXPECT_EQ(dos_host_path("z:/etc/hostname"), "/etc/hostname");
    EXPECT_EQ(dos_host_path("Z:\\"), "/");
    ASSERT_TRUE(dos_mount('d', (tmp / "dee").string()));
    EXPECT_EQ(dos_host_path("D:\\X.BIN"), (tmp / "dee" / "X.BIN").string());
    EXPECT_FALSE(fs::exists(tmp / "dee"));   // only C: is made
    // A relative folder is taken from where the program started, not from where it is now.
    ASSERT_TRUE(dos_chdir("C:\\"));
    ASSERT_TRUE(dos_mount('D', "roms"));
    EXPECT_EQ(dos_host_path("D:\\X.BIN"), fs::canonical(work).string() + "/roms/X.BIN");
    EXPECT_EQ(dos_host_path("Q:\\X.BIN"), "");
    EXPECT_EQ(dos_open("Q:\\X.BIN", "wb"), nullptr);
    EXPECT_FALSE(dos_exists("Q:\\"));
    EXPECT_FALSE(dos_chdir("Q:\\"));
    // Unmapping a letter; letters that are none.
    ASSERT_TRUE(dos_mount('D', ""));
    EXPECT_EQ(dos_host_path("D:\\X.BIN"), "");
    EXPECT_FALSE(dos_mount('1', "/tmp"));
    EXPECT_FALSE(dos_mount('@', "/tmp"));
    EXPECT_EQ(dos_host_path("C:\\BUFF.TMP"), (drive_c / "BUFF.TMP").string());
    dos_unmount_all();
    EXPECT_EQ(dos_host_path("C:\\BUFF.TMP"), "");
    EXPECT_EQ(dos_host_path("Z:\\"), "");
}

// Drive C: holds the backing file: its folder is made when it is mounted, and made again
// when the folder goes while the program runs and a path on C: is used.
TEST_F(DosPathsTest, DriveCIsMadeWhenMountedAndAgainWhenItIsGone) {
    const fs::path c = tmp / "deep" / "new" / "C";
    ASSERT_TRUE(dos_mount('C', c.string()));
    EXPECT_TRUE(fs::is_directory(c));
    fs::remove_all(tmp / "deep");
    DosFile* f = dos_open("C:\\BUFF.TMP", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_TRUE(fs::is_regular_file(c / "BUFF.TMP"));

    // The root alone: a listing of C: and a change to it find the folder again too.
    fs::remove_all(tmp / "deep");
    ASSERT_TRUE(dos_chdir("C:\\"));
    EXPECT_TRUE(fs::is_directory(c));
    fs::remove_all(tmp / "deep");
    DosFindData d;
    EXPECT_FALSE(dos_findfirst("C:\\*.*", DOS_ATTR_ALL, &d));   // nothing in it yet
    EXPECT_TRUE(fs::is_directory(c));

    // A folder with something in the way stays mapped; what is done on it fails.
    fs::remove_all(tmp / "deep");
    std::ofstream(tmp / "deep") << "x";
    EXPECT_EQ(dos_open("C:\\BUFF.TMP", "wb"), nullptr);
    EXPECT_EQ(dos_host_path("C:\\BUFF.TMP"), (c / "BUFF.TMP").string());
}

TEST_F(DosPathsTest, StartDirectoryIsSeenThroughTheClosestDrive) {
    const std::string real_work = fs::canonical(work).string();
    EXPECT_EQ(dos_getcwd(), dos_path_of(real_work));
    fs::create_directories(drive_c / "Deep" / "er");
    fs::current_path(drive_c / "Deep" / "er");
    dos_init();
    EXPECT_EQ(dos_getcwd(), "C:\\Deep\\er");
    fs::current_path(drive_c);
    dos_init();
    EXPECT_EQ(dos_getcwd(), "C:\\");
}

TEST_F(DosPathsTest, DotDotNeverGoesAboveTheRoot) {
    EXPECT_EQ(dos_host_path("C:\\..\\..\\X.BIN"), (drive_c / "X.BIN").string());
    EXPECT_EQ(dos_host_path("C:\\A\\.\\..\\..\\B"), (drive_c / "B").string());
    ASSERT_TRUE(dos_chdir("C:\\"));
    ASSERT_TRUE(dos_chdir(".."));
    EXPECT_EQ(dos_getcwd(), "C:\\");
    EXPECT_EQ(fs::current_path(), fs::canonical(drive_c));
}

TEST_F(DosPathsTest, ChdirFollowsCaseAndAliasesAndMovesTheHostDirectory) {
    fs::create_directories(drive_c / "Projects" / "Long Folder Name");
    touch(drive_c / "Projects" / "Long Folder Name" / "chip.hex", "inside");
    touch(drive_c / "Projects" / "plain.txt");
    ASSERT_TRUE(dos_chdir("c:\\PROJECTS"));
    EXPECT_EQ(dos_getcwd(), "C:\\Projects");
    EXPECT_EQ(fs::current_path(), fs::canonical(drive_c / "Projects"));
    ASSERT_TRUE(dos_chdir("LONGFO~1"));
    EXPECT_EQ(dos_getcwd(), "C:\\Projects\\Long Folder Name");
    EXPECT_EQ(read_dos("CHIP.HEX"), "inside");
    EXPECT_EQ(read_dos("..\\LONGFO~1\\CHIP.HEX"), "inside");
    ASSERT_TRUE(dos_chdir(".."));
    EXPECT_EQ(dos_getcwd(), "C:\\Projects");
    // A drive without a backslash is relative to the current directory on the current drive,
    // and starts at the root on another one.
    EXPECT_EQ(dos_host_path("C:PLAIN.TXT"), (drive_c / "Projects" / "plain.txt").string());
    EXPECT_EQ(dos_host_path("Z:etc"), "/etc");

    EXPECT_FALSE(dos_chdir("PLAIN.TXT"));   // a file
    EXPECT_FALSE(dos_chdir("MISSING"));
    EXPECT_EQ(dos_getcwd(), "C:\\Projects");
    EXPECT_FALSE(dos_chdir(""));
}

TEST_F(DosPathsTest, ExactNameBeatsCaseInsensitiveMatch) {
    touch(drive_c / "DATA.BIN", "upper");
    touch(drive_c / "data.bin", "lower");
    touch(drive_c / "Mixed.Bin", "mixed");
    EXPECT_EQ(read_dos("C:\\DATA.BIN"), "upper");
    EXPECT_EQ(read_dos("C:\\data.bin"), "lower");
    EXPECT_EQ(read_dos("C:\\mixed.BIN"), "mixed");
    EXPECT_EQ(read_dos("C:\\MIXED.BIN"), "mixed");
}

TEST_F(DosPathsTest, NewFileKeepsItsNameAsTypedInTheMatchedFolder) {
    fs::create_directories(drive_c / "Out");
    DosFile* f = dos_open("C:\\OUT\\NewFile.Bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_TRUE(fs::exists(drive_c / "Out" / "NewFile.Bin"));
    EXPECT_EQ(dos_open("C:\\NOFOLDER\\X.BIN", "wb"), nullptr);
    EXPECT_FALSE(fs::exists(drive_c / "NOFOLDER"));
}

TEST_F(DosPathsTest, ProgramNameIsTheExecutablesBaseName) {
    EXPECT_EQ(dos_program_name(), "test_platform");
}
