// DOS files: modes, text and binary, lines, positions, and every way an open or a write fails.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

class DosFilesTest : public BpromTest {
protected:
    void put(const fs::path& p, const std::string& bytes) const {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string get(const fs::path& p) const {
        auto v = read_host_file(p.string());
        return std::string(v.begin(), v.end());
    }
};

TEST_F(DosFilesTest, TextModeReadsCrLfAsLfAndWritesLf) {
    put(drive_c / "t.txt", "one\r\ntwo\rthree\n\r\n");
    DosFile* f = dos_open("C:\\T.TXT", "r");
    ASSERT_NE(f, nullptr);
    char buf[80];
    size_t len = 0;
    bool too_long = true;
    ASSERT_TRUE(dos_read_line(f, buf, sizeof buf, len, too_long));
    EXPECT_EQ(std::string(buf, len), "one");
    EXPECT_FALSE(too_long);
    ASSERT_TRUE(dos_read_line(f, buf, sizeof buf, len, too_long));
    EXPECT_EQ(std::string(buf, len), "two\rthree");   // a lone CR stays
    ASSERT_TRUE(dos_read_line(f, buf, sizeof buf, len, too_long));
    EXPECT_EQ(len, 0u);   // an empty line is a line
    EXPECT_FALSE(dos_read_line(f, buf, sizeof buf, len, too_long));
    EXPECT_EQ(dos_getc(f), -1);
    EXPECT_EQ(dos_close(f), 0);

    f = dos_open("C:\\T.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char raw[32] = {};
    EXPECT_EQ(dos_read(f, raw, sizeof raw), 17u);
    EXPECT_EQ(std::string(raw, 5), "one\r\n");
    dos_close(f);

    f = dos_open("C:\\T.TXT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_read(f, raw, sizeof raw), 15u);   // two CR LF pairs read as LF
    dos_close(f);

    f = dos_open("C:\\OUT.TXT", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_printf(f, "%X\n%d\n", 14, -3), 5);
    EXPECT_EQ(dos_putc(f, 0x1FF), 0xFF);
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_EQ(get(drive_c / "OUT.TXT"), "E\n-3\n\xFF");
}

// A longer line keeps its first characters and its tail is read away, never taken for the
// next line; nothing is written past the limit.
TEST_F(DosFilesTest, LineReadKeepsUpToTheLimitAndReadsTheRestAway) {
    put(drive_c / "l.txt", "abcdefghij\nabcd\nxy");
    DosFile* f = dos_open("C:\\L.TXT", "r");
    ASSERT_NE(f, nullptr);
    char buf[6] = "-----";
    size_t len = 0;
    bool too_long = false;
    ASSERT_TRUE(dos_read_line(f, buf, 4, len, too_long));
    EXPECT_EQ(std::string(buf, len), "abcd");
    EXPECT_TRUE(too_long);
    EXPECT_EQ(buf[4], '-');
    ASSERT_TRUE(dos_read_line(f, buf, 4, len, too_long));
    EXPECT_EQ(std::string(buf, len), "abcd");   // exactly the limit is not too long
    EXPECT_FALSE(too_long);
    ASSERT_TRUE(dos_read_line(f, buf, 4, len, too_long));
    EXPECT_EQ(std::string(buf, len), "xy");   // the last line without its line feed
    EXPECT_FALSE(dos_read_line(f, buf, 4, len, too_long));
    EXPECT_EQ(len, 0u);
    dos_close(f);

    f = dos_open("C:\\L.TXT", "r");
    ASSERT_TRUE(dos_read_line(f, nullptr, 0, len, too_long));   // a line read away whole
    EXPECT_TRUE(too_long);
    ASSERT_TRUE(dos_read_line(f, buf, 4, len, too_long));
    EXPECT_EQ(std::string(buf, len), "abcd");
    dos_close(f);
}

TEST_F(DosFilesTest, UpdatePositionAndLength) {
    put(drive_c / "u.bin", std::string("\x00\x01\x02\x03\x04\x05", 6));
    DosFile* f = dos_open("C:\\U.BIN", "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_length(f), 6);
    ASSERT_TRUE(dos_seek(f, 4));
    EXPECT_EQ(dos_tell(f), 4);
    EXPECT_EQ(dos_getc(f), 4);
    ASSERT_TRUE(dos_seek(f, 1));
    EXPECT_EQ(dos_write(f, "AB", 2), 2u);
    ASSERT_TRUE(dos_seek(f, 8));   // past the end: the gap reads as zeros once written
    EXPECT_EQ(dos_putc(f, 'Z'), 'Z');
    EXPECT_EQ(dos_length(f), 9);
    EXPECT_EQ(dos_tell(f), 9);
    EXPECT_FALSE(dos_seek(f, -1));
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_EQ(get(drive_c / "u.bin"), std::string("\x00" "AB\x03\x04\x05\x00\x00Z", 9));

    f = dos_open("C:\\U.BIN", "wb");   // truncates
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_length(f), 0);
    dos_close(f);
    f = dos_open("C:\\U.BIN", "ab");
    ASSERT_NE(f, nullptr);
    dos_write(f, "xy", 2);
    dos_close(f);
    EXPECT_EQ(get(drive_c / "u.bin"), "xy");
}

TEST_F(DosFilesTest, OpenFailuresArePlainResults) {
    put(drive_c / "file.bin", "x");
    fs::create_directories(drive_c / "folder");
    const struct {
        const char* path;
        const char* mode;
    } cases[] = {
        {"C:\\MISSING.BIN", "rb"}, {"C:\\MISSING.BIN", "r+b"},    {"C:\\FOLDER", "rb"},
        {"C:\\FOLDER", "wb"},      {"C:\\FOLDER", "r+b"},         {"C:\\", "rb"},
        {"Q:\\X.BIN", "rb"},       {"Q:\\X.BIN", "wb"},           {"C:\\NODIR\\X.BIN", "wb"},
        {"C:\\FILE.BIN\\X", "wb"}, {"C:\\FILE.BIN", "x"},         {"C:\\FILE.BIN", "rq"},
        {"C:\\FILE.BIN", ""},      {"", "rb"},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_open(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(get(drive_c / "file.bin"), "x");
    // Null handles are refused, never followed.
    char b[4];
    EXPECT_EQ(dos_getc(nullptr), -1);
    EXPECT_EQ(dos_putc(nullptr, 1), -1);
    EXPECT_EQ(dos_read(nullptr, b, 4), 0u);
    size_t len = 0;
    bool too_long = false;
    EXPECT_FALSE(dos_read_line(nullptr, b, 4, len, too_long));
    EXPECT_EQ(dos_close(nullptr), -1);
    EXPECT_EQ(dos_length(nullptr), -1);
}

// A pipe with nobody at its other end must not stop the program: a name typed on the load or
// save screen can be one. Reading finds no data; writing has nobody to take it.
TEST_F(DosFilesTest, APipeWithNobodyAtTheOtherEndDoesNotBlock) {
    ASSERT_EQ(::mkfifo((drive_c / "PIPE.HEX").c_str(), 0644), 0);
    const struct {
        const char* mode;
        bool opens;
    } cases[] = {{"rb", true}, {"r", true}, {"wb", false}, {"ab", false}};
    for (const auto& c : cases) {
        DosFile* f = dos_open("C:\\PIPE.HEX", c.mode);
        EXPECT_EQ(f != nullptr, c.opens) << c.mode;
        if (!f) continue;
        EXPECT_EQ(dos_getc(f), -1) << c.mode;
        EXPECT_EQ(dos_close(f), 0) << c.mode;
    }
}

// Root may open anything, so the checks run in a child that has become an ordinary user.
TEST_F(DosFilesTest, NoPermissionFailsAndReadOnlyFilesAreMarked) {
    put(drive_c / "locked.bin", "x");
    put(drive_c / "ro.bin", "x");
    put(drive_c / "rw.bin", "x");
    chmod((drive_c / "locked.bin").c_str(), 0);
    chmod((drive_c / "ro.bin").c_str(), 0444);
    chmod((drive_c / "rw.bin").c_str(), 0666);
    chmod(tmp.c_str(), 0755);
    chmod(drive_c.c_str(), 0755);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int failed = 0;
        if (dos_open("C:\\LOCKED.BIN", "rb") != nullptr) failed |= 1;
        if (dos_open("C:\\LOCKED.BIN", "wb") != nullptr) failed |= 2;
        if (dos_open("C:\\RO.BIN", "r+b") != nullptr) failed |= 4;
        if (dos_open("C:\\NEW.BIN", "wb") != nullptr) failed |= 8;   // folder not ours
        DosFindData d;
        if (!dos_findfirst("C:\\RO.BIN", 0, &d) || d.attr != (DOS_ATTR_ARCHIVE | DOS_ATTR_READONLY)) failed |= 16;
        if (!dos_findfirst("C:\\RW.BIN", 0, &d) || d.attr != DOS_ATTR_ARCHIVE) failed |= 32;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits";
}

TEST_F(DosFilesTest, AWriteToAFullDiskFailsAtTheLatestAtClose) {
    dos_mount('F', "/dev");
    // Devices are reached only by their exact name.
    DosFile* f = dos_open("F:\\full", "wb");
    ASSERT_NE(f, nullptr);
    dos_write(f, "data", 4);
    dos_printf(f, "%d", 12345);
    EXPECT_EQ(dos_close(f), -1);

    f = dos_open("F:\\full", "w");
    ASSERT_NE(f, nullptr);
    const std::string big(100000, 'x');   // past any stream buffer: the write itself fails
    EXPECT_LT(dos_write(f, big.data(), big.size()), big.size());
    EXPECT_EQ(dos_close(f), -1);

    f = dos_open("F:\\full", "wb");
    ASSERT_NE(f, nullptr);
    dos_putc(f, 'a');
    EXPECT_FALSE(dos_commit(f));
    EXPECT_EQ(dos_close(f), -1);
}

TEST_F(DosFilesTest, CloseAllClosesEveryFileAndACloseTwiceIsRefused) {
    DosFile* a = dos_open("C:\\A.BIN", "wb");
    DosFile* b = dos_open("C:\\B.BIN", "wb");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    dos_write(a, "aa", 2);
    dos_write(b, "b", 1);
    dos_close_all();
    // The buffered bytes reached the files: the files were really closed.
    EXPECT_EQ(get(drive_c / "A.BIN"), "aa");
    EXPECT_EQ(get(drive_c / "B.BIN"), "b");
    DosFile* c = dos_open("C:\\A.BIN", "rb");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dos_close(c), 0);
    EXPECT_EQ(dos_close(c), -1);
}

TEST_F(DosFilesTest, RemoveRenameExistGoThroughDosNames) {
    put(drive_c / "Old Name.bin", "o");
    put(drive_c / "target.BIN", "t");
    fs::create_directories(drive_c / "dir");
    EXPECT_TRUE(dos_exists("C:\\OLDNAM~1.BIN"));
    EXPECT_TRUE(dos_exists("C:\\TARGET.BIN"));
    EXPECT_FALSE(dos_exists("C:\\NONE.BIN"));
    // Rename onto a file replaces it, through its case-insensitive name.
    EXPECT_TRUE(dos_rename("C:\\OLDNAM~1.BIN", "C:\\TARGET.BIN"));
    EXPECT_EQ(get(drive_c / "target.BIN"), "o");
    EXPECT_FALSE(fs::exists(drive_c / "Old Name.bin"));
    EXPECT_FALSE(dos_rename("C:\\NONE.BIN", "C:\\X.BIN"));
    EXPECT_FALSE(dos_remove("C:\\DIR"));   // folders are not files
    EXPECT_TRUE(fs::exists(drive_c / "dir"));
    EXPECT_TRUE(dos_remove("c:\\target.bin"));
    EXPECT_FALSE(fs::exists(drive_c / "target.BIN"));
    EXPECT_FALSE(dos_remove("C:\\TARGET.BIN"));
}
