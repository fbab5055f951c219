/*
 * Plays scripted keystrokes into the load screen and compares the text screen, the console cursor,
 * the load state and the buffer with expected values. A test puts files on the mounted drive,
 * queues keys with console.keys or console.text, and queues checks with console.then. A check
 * block runs once the keys queued before it are used up, and keys it queues itself are played
 * before the next block. run() then enters the screen and plays the script: -1 means the keys ran
 * out while the screen was still open, -2 that the screen was left. The browse directory and file
 * mask in g_load outlive one run, so a second run in a test starts from what the first left.
 */
#include <utime.h>

#include <ctime>
#include <set>

#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "buffer/load_screen.h"
#include "buffer_fixture.h"
#include "support/hexfile_oracle.h"

namespace {
namespace fs = std::filesystem;

// The helpers below hold the screen geometry: the list window has 18 rows of 30 columns, from
// column 9 and screen row 4. A change in the layout has to be followed here as well as in the
// literal coordinates of the tests.
class LoadScreenTest : public BufferTest {
protected:
    // The buffer starts out full of FILL, so a test can tell a byte that the load wrote from one
    // it left alone. The drive's root is written "C:" without a backslash, the form the screen
    // itself stores.
    void SetUp() override {
        BufferTest::SetUp();
        make_buffer(512, Backing::memory, filled(512));
        g_load->browse_directory = "C:";
    }
    // The date is set last because writing the content would stamp the file with the current time.
    // The default shows in the list as 03-15-23.
    void file(const fs::path& p, const std::string& content, int year = 2023, int month = 3, int day = 15) {
        fs::create_directories(p.parent_path());
        make_file_at(p, content);
        set_date(p, year, month, day);
    }
    // std::tm counts years from 1900 and months from 0, so 1999-12-31 becomes 99, 11, 31. Noon
    // keeps the day well away from midnight, and tm_isdst = -1 lets mktime work out whether summer
    // time applies.
    static void set_date(const fs::path& p, int year, int month, int day) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        utimbuf t{std::mktime(&tm), std::mktime(&tm)};
        utime(p.c_str(), &t);
    }
    // Writes content.size() bytes, so zero bytes inside the content are kept. The parent directory
    // must exist already; file() creates it first.
    static void make_file_at(const fs::path& p, const std::string& content) {
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    int run() { return run_until_script_ends([] { load_screen(); }); }
    // The whole row: name from the left, size or <DIR> ending at the 20th character, two blanks,
    // then the date in the last eight.
    static std::string row(int r) { return screen_text(9, 4 + r, 30); }
    static std::string name_at(int r) {
        std::string s = screen_text(9, 4 + r, 12);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string. The FileMask test uses that to see that the list has ended.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Finds the bar by its colour, 0x1F against 0x3F for other rows. The result is a row of the
    // window, not an index into the list: with entry 22 on top, row 17 is entry 39. -1 means that
    // no row has the bar.
    static int selected_row() {
        for (int r = 0; r < 18; ++r)
            if (screen_attr(9, 4 + r) == 0x1F) return r;
        return -1;
    }
    static std::string pattern_line() {
        std::string s = screen_text(2, 2, 38);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};
}  // namespace

// Files without the archive bit come before the directories and the ordinary files after
// them; names in byte order within one attribute. Long names show as their 8.3 aliases.
TEST_F(LoadScreenTest, ListingLayoutAndOrder) {
    // Host names are in mixed case on purpose. In byte order "adir" (0x61) would follow "ZDIR"
    // (0x5A), yet ADIR is expected first, so the order has to be that of the upper-case names
    // shown.
    file(drive_c / "b.hex", std::string(1234, 'x'));
    file(drive_c / "A.BIN", "ab", 1999, 12, 31);
    file(drive_c / "firmware-long.hex", "");
    file(drive_c / "LOCKED.BIN", "");
    fs::permissions(drive_c / "LOCKED.BIN", fs::perms::owner_read);   // read-only: attribute 0x21
    fs::create_directories(drive_c / "ZDIR");
    fs::create_directories(drive_c / "adir");
    set_date(drive_c / "adir", 2024, 1, 2);
    // An empty batch of keys lets the first block see the screen as it is drawn on entry, before a
    // key is read.
    console.keys({});
    console.then([&] {
        EXPECT_EQ(screen_text(42, 12, 8), "  LOAD :");
        EXPECT_EQ(screen_attr(42, 12), 0x1F);
        EXPECT_EQ(screen_text(42, 14, 11), "File name: ");
        EXPECT_EQ(pattern_line(), "C:\\*.*");
        EXPECT_EQ(screen_attr(2, 2), 0x1F);
        // The drive box has 13 letters to a column: A to M at column 3 and N to Z at column 6,
        // both from row 4. C: is therefore at row 4 + 2 = 6 and Z: at row 4 + 12 = 16.
        EXPECT_EQ(screen_text(3, 4, 2), "A:");
        EXPECT_EQ(screen_text(6, 16, 2), "Z:");
        EXPECT_EQ(screen_attr(3, 6), 0x1F);   // C: is the browse directory's drive
        EXPECT_EQ(screen_attr(3, 5), 0x3F);
        EXPECT_EQ(row(0), "ADIR           <DIR>  01-02-24");
        // Only the first 20 characters are compared, since ZDIR keeps the date on which the test
        // runs.
        EXPECT_EQ(row(1).substr(0, 20), "ZDIR           <DIR>");
        EXPECT_EQ(row(2), "A.BIN              2  12-31-99");
        EXPECT_EQ(row(3), "B.HEX           1234  03-15-23");
        EXPECT_EQ(name_at(4), "FIRMWA~1.HEX");
        EXPECT_EQ(name_at(5), "LOCKED.BIN");
        EXPECT_EQ(row(6), std::string(30, ' '));   // no ".." in a drive's root
        EXPECT_EQ(selected_row(), 0);
        EXPECT_EQ(screen_attr(9, 5), 0x3F);
        // Name focus: the name panel has the double frame, the list the single one.
        EXPECT_EQ(screen_text(1, 24, 21), "Command:Tab Esc Enter");
        EXPECT_EQ(screen_attr(1, 24), 0x1F);
        EXPECT_EQ(screen_attr(30, 24), 0x7E);
        // In code page 437, 0xC9 and 0xBC are the top left and bottom right corners of a double
        // frame and 0xDA is the top left of a single one. Reading one corner is enough to tell
        // which panel has the focus.
        EXPECT_EQ(con_cell(40, 12).ch, 0xC9);
        EXPECT_EQ(con_cell(0, 0).ch, 0xDA);
        // The name field starts right after its 11-character label: 42 + 11 = 53.
        EXPECT_EQ(cursor_col(), 53);
        EXPECT_EQ(cursor_row(), 14);
        console.keys({key::TAB});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(1, 24, 65), "Command:Tab PgUp PgDn Up Home End Esc Enter Drive-letter F1:files");
        EXPECT_EQ(con_cell(0, 0).ch, 0xC9);
        EXPECT_EQ(con_cell(39, 22).ch, 0xBC);
        EXPECT_EQ(con_cell(40, 12).ch, 0xDA);
        EXPECT_EQ(con_cell(1, 2).ch, 0xDA);   // the drive box stays single
    });
    EXPECT_EQ(run(), -1);
}

// With 40 entries and 18 rows the window can start no lower than entry 40 - 18 = 22. PgUp and PgDn
// move the selection by 9, half a window, and stop at the ends of the list. Three PgUp from entry
// 39 reach 39 - 27 = 12: the first stops at 30, still inside the window from 22, and the other two
// take the top from 22 to 4.
TEST_F(LoadScreenTest, MovementKeys) {
    for (int i = 0; i < 40; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%02d.BIN", i);
        file(drive_c / n, "x");
    }
    // Both numbers are list indexes: top is the entry on the first row and selection the entry
    // under the bar, so the bar is expected on row selection - top.
    struct Case {
        std::vector<int> keys;
        int top, selection;
    } cases[] = {
        {{}, 0, 0},
        {{key::EXTENDED, key::DOWN}, 0, 1},
        {{key::EXTENDED, key::UP}, 0, 0},                                    // not above the first
        {{key::EXTENDED, key::END}, 22, 39},
        {{key::EXTENDED, key::END, key::EXTENDED, key::DOWN}, 22, 39},       // not below the last
        {{key::EXTENDED, key::END, key::EXTENDED, key::HOME}, 0, 0},
        {{key::EXTENDED, key::PGDN}, 0, 9},
        {{key::EXTENDED, key::PGDN, key::EXTENDED, key::PGDN}, 9, 18},
        {{key::EXTENDED, key::PGDN, key::EXTENDED, key::PGDN, key::EXTENDED, key::PGDN, key::EXTENDED, key::PGDN,
          key::EXTENDED, key::PGDN},
         22, 39},
        {{key::EXTENDED, key::END, key::EXTENDED, key::PGUP}, 22, 30},
        {{key::EXTENDED, key::END, key::EXTENDED, key::PGUP, key::EXTENDED, key::PGUP, key::EXTENDED, key::PGUP}, 4, 12},
        {{key::EXTENDED, key::END, key::EXTENDED, key::UP, key::EXTENDED, key::UP}, 22, 37},
    };
    // Each case enters the screen anew, and its selection starts at entry 0 whatever the case
    // before did.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        // The screen opens with the focus on the name field; Tab moves it to the list, where these
        // keys act.
        console.keys({key::TAB});
        for (int k : c.keys) console.keys({k});
        EXPECT_EQ(run(), -1);
        char top_name[16];
        std::snprintf(top_name, sizeof top_name, "F%02d.BIN", c.top);
        EXPECT_EQ(name_at(0), top_name);
        EXPECT_EQ(selected_row(), c.selection - c.top);
    }
    // Down from the last row of the window scrolls by one.
    console.keys({key::TAB});
    // Eighteen steps from entry 0 reach entry 18, one past the window 0..17, which becomes 1..18
    // with the bar on its last row.
    for (int i = 0; i < 18; ++i) console.keys({key::EXTENDED, key::DOWN});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(name_at(0), "F01.BIN");
    EXPECT_EQ(selected_row(), 17);
}

TEST_F(LoadScreenTest, EmptyListIgnoresMovementAndEnter) {
    // The drive must hold no directory here, because directories are listed whatever the mask and
    // the list would not be empty.
    g_load->file_mask = "*.NONE";
    console.keys({key::TAB, key::EXTENDED, key::DOWN, key::EXTENDED, key::END, key::EXTENDED, key::PGDN, key::ENTER});
    console.then([&] {
        EXPECT_EQ(row(0), std::string(30, ' '));
        // The selection (index 0) keeps its bar on the empty row; the other rows do not.
        EXPECT_EQ(screen_attr(9, 4), 0x1F);
        // Column 38 is the last one of a row (9 + 30 - 1), so the bar is seen to span the full
        // width.
        EXPECT_EQ(screen_attr(38, 4), 0x1F);
        EXPECT_EQ(screen_attr(9, 5), 0x3F);
        EXPECT_EQ(screen_text(42, 15, 5), "     ");   // no format prompt: nothing was chosen
    });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, DirectoriesAndDotDot) {
    file(drive_c / "SUB" / "DEEP" / "X.BIN", "x");
    file(drive_c / "SUB" / "IN.BIN", "x");
    // SUB is the only entry in the root, so Enter opens it without any movement.
    console.keys({key::TAB, key::ENTER});
    console.then([&] {
        EXPECT_EQ(pattern_line(), "C:\\SUB\\*.*");
        EXPECT_EQ(name_at(0), "..");
        EXPECT_EQ(name_at(1), "DEEP");
        EXPECT_EQ(name_at(2), "IN.BIN");
        // ".." holds index 0 outside the root, so one Down is needed to reach DEEP.
        console.keys({key::EXTENDED, key::DOWN, key::ENTER});
    });
    console.then([&] {
        EXPECT_EQ(pattern_line(), "C:\\SUB\\DEEP\\*.*");
        // This works without a movement key only because a newly opened directory starts with its
        // first entry selected, and that is ".." again in SUB.
        console.keys({key::ENTER, key::ENTER});   // ".." twice: back to the root, as "C:"
    });
    console.then([&] {
        EXPECT_EQ(pattern_line(), "C:\\*.*");
        EXPECT_EQ(name_at(0), "SUB");
        EXPECT_EQ(g_load->browse_directory, "C:");
        // Enter goes down into SUB once more, so that Esc leaves the screen with a directory other
        // than the root to remember.
        console.keys({key::ENTER, key::ESC});
    });
    EXPECT_EQ(run(), -2);
    // The browse directory survives the load screen.
    EXPECT_EQ(g_load->browse_directory, "C:\\SUB");
    console.keys({});
    console.then([&] { EXPECT_EQ(pattern_line(), "C:\\SUB\\*.*"); });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, RootGivenWithBackslashIsNormalised) {
    file(drive_c / "SUB" / "IN.BIN", "x");
    // Simply appending "\\SUB" to this root would double the backslash. The pattern line must show
    // a single one, both on the way down and after ".." has led back up.
    g_load->browse_directory = "C:\\";
    console.keys({key::TAB, key::ENTER});
    console.then([&] {
        EXPECT_EQ(pattern_line(), "C:\\SUB\\*.*");
        console.keys({key::ENTER});
    });
    console.then([&] { EXPECT_EQ(pattern_line(), "C:\\*.*"); });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, DriveLetters) {
    const fs::path d = tmp / "drive_d";
    file(d / "ON_D.BIN", "x");
    dos_mount('D', d.string());
    fs::create_directories(tmp / "drive_e");   // mapped, but nothing to find there
    dos_mount('E', (tmp / "drive_e").string());
    dos_init();
    file(drive_c / "ON_C.BIN", "x");
    // Tab comes first because a letter is text while the name field has the focus. Letters select
    // a drive in either case, as 'd' here and 'C' below show.
    console.keys({key::TAB, 'd'});
    console.then([&] {
        EXPECT_EQ(g_load->browse_directory, "D:");
        EXPECT_EQ(pattern_line(), "D:\\*.*");
        EXPECT_EQ(name_at(0), "ON_D.BIN");
        EXPECT_EQ(screen_attr(3, 7), 0x1F);
        EXPECT_EQ(screen_attr(3, 6), 0x3F);
        console.keys({'E', 'q', '7'});   // an empty drive, an unmapped one, a digit: nothing
    });
    console.then([&] {
        EXPECT_EQ(g_load->browse_directory, "D:");
        EXPECT_EQ(name_at(0), "ON_D.BIN");
        console.keys({'C'});
    });
    console.then([&] { EXPECT_EQ(name_at(0), "ON_C.BIN"); });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, FileMask) {
    file(drive_c / "A.BIN", "x");
    file(drive_c / "B.HEX", "x");
    fs::create_directories(drive_c / "DIR");
    console.keys({key::TAB, key::EXTENDED, key::F1});
    console.then([&] {
        // The field shows the current mask padded to its 12 characters: "*.*" and nine blanks.
        EXPECT_EQ(screen_text(2, 22, 20), "Files(*.*         ):");
        EXPECT_EQ(screen_attr(2, 22), 0x1F);
        console.text("*.HEX\r");
    });
    console.then([&] {
        EXPECT_EQ(g_load->file_mask, "*.HEX");
        EXPECT_EQ(pattern_line(), "C:\\*.HEX");
        EXPECT_EQ(name_at(0), "DIR");   // directories stay whatever the mask
        EXPECT_EQ(name_at(1), "B.HEX");
        // A.BIN no longer matches, so the list ends after the directory and B.HEX.
        EXPECT_EQ(name_at(2), "");
        EXPECT_EQ(screen_text(2, 22, 38), std::string(38, ' '));
        EXPECT_EQ(screen_attr(2, 22), 0x3F);
        // Enter on an empty text keeps the mask and does not rescan (the selection stays);
        // Esc keeps it too; a text is cut at 12 characters.
        console.keys({key::EXTENDED, key::DOWN, key::EXTENDED, key::F1, key::ENTER});
    });
    console.then([&] {
        EXPECT_EQ(g_load->file_mask, "*.HEX");
        EXPECT_EQ(selected_row(), 1);
        // Esc closes only the mask field; the screen stays open and the script goes on.
        console.keys({key::EXTENDED, key::F1, 'x', key::ESC});
    });
    console.then([&] {
        EXPECT_EQ(g_load->file_mask, "*.HEX");
        console.keys({key::EXTENDED, key::F1});
        // Of the 14 letters the field keeps "ABCDEFGHIJKL". Backspace removes the L, the Up key
        // does nothing there, and Z takes the free place: "ABCDEFGHIJKZ".
        console.text("ABCDEFGHIJKLMN");
        console.keys({key::BACKSPACE, key::EXTENDED, key::UP});
        console.text("Z\r");
    });
    console.then([&] {
        EXPECT_EQ(g_load->file_mask, "ABCDEFGHIJKZ");
        console.keys({key::EXTENDED, key::F1});
        console.text("*.*\r");
        console.keys({key::ESC});
    });
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(g_load->file_mask, "*.*");
}

TEST_F(LoadScreenTest, TypedNameIsRelativeToTheBrowseDirectory) {
    // The two files differ in length and content, so the end address 00001 and 0x22 in byte 1 can
    // only come from the one in SUB.
    file(drive_c / "SUB" / "IN.BIN", "\x11\x22");
    file(drive_c / "IN.BIN", "\x33");
    g_load->browse_directory = "C:\\SUB";
    console.text("ABCDEFGHIJKLMN");   // the field takes 12 characters
    console.then([&] {
        EXPECT_EQ(screen_text(53, 14, 13), "ABCDEFGHIJKL ");
        EXPECT_EQ(cursor_col(), 65);
        // Exactly 12 Backspaces empty the field, since the last two letters typed were never
        // taken. The cursor goes back from column 53 + 12 = 65 to 53.
        for (int i = 0; i < 12; ++i) console.keys({key::BACKSPACE});
        console.text("in.bin\r");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 14, 18), "File name: in.bin ");
        EXPECT_EQ(screen_text(42, 15, 37), "<B>in,<I>ntel HEX,<M>otorola S HEX : ");
        // 'b' picks the binary format and Enter accepts the offered load address, 0.
        console.text("b\r");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 18, 24), "Ok !   END ADDR. : 00001");
        EXPECT_EQ(g_buffer.memory[1], 0x22);
        // A key other than Enter on the result starts the next load, so the name typed after it
        // goes into a fresh field.
        console.keys({'x'});
        console.text("C:\\IN.BIN\r");   // a drive and a path, still taken relative
    });
    console.then([&] {
        console.text("b\r");
    });
    console.then([&] { EXPECT_EQ(screen_text(42, 18, 17), "File open error !"); });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, FormatPromptTakesOnlyBIMAndEsc) {
    file(drive_c / "IN.BIN", "x");
    for (const std::vector<int>& keys :
         std::vector<std::vector<int>>{{'x', key::EXTENDED, key::F1, '1', key::ESC}, {key::ESC}}) {
        console.text("IN.BIN\r");
        for (int k : keys) console.keys({k});
        EXPECT_EQ(run(), -2);   // Esc at the prompt leaves
        // Row 16 is where the load address is asked for. Its being blank shows that none of the
        // refused keys was taken as a format.
        EXPECT_EQ(screen_text(42, 16, 12), "            ");
    }
    console.text("IN.BIN\rx");
    console.keys({key::EXTENDED, key::F1});
    console.text("m");
    console.then([&] { EXPECT_EQ(screen_text(42, 16, 22), "Load address(00000) : "); });
    EXPECT_EQ(run(), -1);
}

TEST_F(LoadScreenTest, LoadAddressIsDecimal) {
    std::string content(8, '\0');
    for (int i = 0; i < 8; ++i) content[i] = static_cast<char>(0xC0 + i);
    file(drive_c / "IN.BIN", content);
    // The address is typed in decimal but the end address is shown in hexadecimal. It is that of
    // the last byte loaded: 100 + 8 - 1 = 107 = 0x6B.
    struct Case {
        std::string typed;
        uint32_t address;
        const char* end_line;
    } cases[] = {
        {"100\r", 100, "Ok !   END ADDR. : 0006B"},
        {"\r", 0, "Ok !   END ADDR. : 00007"},
        {"\t", 0, "Ok !   END ADDR. : 00007"},   // Tab empties the field: the start address
        {" +20x\r", 20, "Ok !   END ADDR. : 0001B"},
        {"65636\r", 100, "Ok !   END ADDR. : 0006B"},   // modulo 65536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh buffer for every case: the Enter and Tab cases both load at 0, and the second
        // would otherwise pass on the bytes left by the first.
        make_buffer(512, Backing::memory, filled(512));
        console.text("IN.BIN\rb" + c.typed);
        console.then([&] {
            EXPECT_EQ(screen_text(42, 17, 10), "Loaded... ");
            EXPECT_EQ(screen_attr(42, 17), 0x3F);
            EXPECT_EQ(screen_text(42, 18, 24), c.end_line);
            EXPECT_EQ(screen_text(42, 21, 25), "Press any key to continue");
            EXPECT_EQ(screen_text(42, 22, 27), "Or press CR to back to menu");
            console.keys({key::ENTER});
        });
        EXPECT_EQ(run(), -2);
        EXPECT_EQ(g_buffer.memory[c.address], 0xC0);
        EXPECT_EQ(g_buffer.memory[c.address + 7], 0xC7);
        // At address 0 there is no byte before the load to look at.
        if (c.address > 0) {
            EXPECT_EQ(g_buffer.memory[c.address - 1], FILL);
        }
    }
    // Esc in the address field leaves without loading.
    make_buffer(512, Backing::memory, filled(512));
    console.text("IN.BIN\rb");
    console.keys({key::ESC});
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(g_buffer.memory[0], FILL);
}

TEST_F(LoadScreenTest, DecimalAddressRules) {
    // Leading blanks and a sign are taken, and the digits end at the first other character. The
    // number is cut to 16 bits and then sign-extended to 32: 32768 is 0x8000 and gives 0xFFFF8000,
    // while 999999 - 15 * 65536 = 16959 is below 0x8000 and stays as it is.
    const std::pair<const char*, uint32_t> cases[] = {
        {"100", 100}, {"  42", 42}, {"+7", 7}, {"-1", 0xFFFFFFFF}, {"32768", 0xFFFF8000},
        {"65535", 0xFFFFFFFF}, {"65536", 0}, {"999999", 16959}, {"12ab", 12}, {"x1", 0}, {"-", 0},
    };
    for (auto [text, value] : cases) EXPECT_EQ(decimal_address(text), value) << text;
}

// Each failure shows what went wrong in white on red, beeps three times (once), never says
// "Loaded" or "Ok", and offers the next load as a good load does.
TEST_F(LoadScreenTest, FailedLoadsSayWhatWentWrong) {
    fs::create_directories(drive_c / "FOLDER.HEX");
    file(drive_c / "EMPTY.HEX", "");
    file(drive_c / "GARBAGE.HEX", std::string("\x01\x02\xFE\xFF\n\x80", 6));
    // The first record is good: 01 + 00 + 00 + 00 + 01 = 02, and FE brings the sum to 0 modulo
    // 256. The second adds up to 04 and would need FC, so FF is wrong. The good first line shows
    // that the message counts lines.
    file(drive_c / "BADSUM.HEX", ":0100000001FE\n:0100010002FF\n");
    // The second record announces 0x10 data bytes and has none.
    file(drive_c / "SHORT.HEX", ":0100000001FE\n:10000000\n");
    // The second record has a G among its address digits; otherwise it equals the first, whose
    // checksum is right.
    file(drive_c / "NONHEX.S19", "S1050000AABB95\nS105000GAABB95\n");
    file(drive_c / "HIGH.HEX", ":0110000001EE\n");   // data only above the buffer
    // The checksum is right (06 + FA = 0x100), so it is the record type 06 that gets the line
    // refused.
    file(drive_c / "TYPE06.HEX", ":0100000001FE\n:00000006FA\n");
    // A second line of 10 MiB of digits. Read as Motorola S records the same file has no line
    // starting with S, hence the different message in the 'm' case.
    file(drive_c / "HUGE.HEX", ":0100000001FE\n:" + std::string(10 << 20, '0') + "\n");
    struct Case {
        const char* name;
        char format;
        bool file_backed_without_file;
        const char* message;
    } cases[] = {
        {"MISSING.BIN", 'b', false, "File open error !"},
        {"FOLDER.HEX", 'i', false, "File open error !"},
        {"EMPTY.HEX", 'b', false, "No data for the buffer !"},
        {"EMPTY.HEX", 'i', false, "No data for the buffer !"},
        {"GARBAGE.HEX", 'i', false, "No data for the buffer !"},
        {"HIGH.HEX", 'i', false, "No data for the buffer !"},
        {"BADSUM.HEX", 'i', false, "Bad record in line 2 !"},
        {"SHORT.HEX", 'i', false, "Bad record in line 2 !"},
        {"NONHEX.S19", 'm', false, "Bad record in line 2 !"},
        {"TYPE06.HEX", 'i', false, "Bad record in line 2 !"},
        {"HUGE.HEX", 'i', false, "Bad record in line 2 !"},
        {"HUGE.HEX", 'm', false, "No data for the buffer !"},
        {"BADSUM.HEX", 'i', true, "C:\\BUFF.TMP open error !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file_backed_without_file) {
            make_buffer_without_backing_file(512);
            fs::create_directories(backing_host());
        } else {
            make_buffer(512, Backing::memory, filled(512));
        }
        // The format and the load address are answered even for a file that does not exist,
        // because opening is tried only after both prompts. A change in that order would let the
        // last Enter answer "Press any key" and leave the screen.
        console.text(std::string(c.name) + "\r" + c.format + "\r");
        // console.bells keeps counting from case to case, so the beeps are measured as a
        // difference from here.
        const int bells = console.bells;
        console.then([&] {
            EXPECT_EQ(console.bells - bells, 3);
            EXPECT_EQ(screen_text(42, 17, 10), std::string(10, ' '));
            const std::string m = c.message;
            // One character more than the message is read, so the tail of a longer text would be
            // noticed.
            EXPECT_EQ(screen_text(42, 18, static_cast<int>(m.size()) + 1), m + " ");
            EXPECT_EQ(screen_attr(42, 18), 0x4F);
            EXPECT_EQ(screen_text(42, 21, 25), "Press any key to continue");
            console.keys({'x'});   // the next load
        });
        console.then([&] {
            EXPECT_EQ(screen_text(42, 14, 11), "File name: ");
            EXPECT_EQ(screen_text(42, 18, 20), std::string(20, ' '));
            console.keys({key::ESC});
        });
        EXPECT_EQ(run(), -2);
        // Takes away the directory made for the file-backed case; where nothing has that name,
        // remove does nothing.
        fs::remove(backing_host());
    }
}

TEST_F(LoadScreenTest, KeysAfterALoad) {
    file(drive_c / "IN.BIN", "x");
    // The flag tells whether the key leaves the screen. Esc does not leave at this point, unlike
    // at the name field and the prompts: it starts the next load, as a blank does.
    const std::pair<std::vector<int>, bool> cases[] = {
        {{key::ENTER}, true}, {{key::LF}, true}, {{key::EXTENDED, key::F1}, true}, {{key::ESC}, false}, {{' '}, false},
    };
    for (const auto& [keys, leaves] : cases) {
        SCOPED_TRACE(testing::PrintToString(keys));
        console.text("IN.BIN\rb\r");
        for (int k : keys) console.keys({k});
        const int r = run();
        EXPECT_EQ(r, leaves ? -2 : -1);
        if (!leaves) {
            EXPECT_EQ(screen_text(42, 14, 12), "File name:  ");
        }
    }
}

TEST_F(LoadScreenTest, RealFilesChosenFromTheList) {
    SKIP_WITHOUT_HEXFILES();
    const fs::path hex = hexfiles_dir();
    fs::copy_file(hex / "mcu8051ide" / "demo_c_0.ihx", drive_c / "demo_c_0.ihx");
    fs::copy_file(hex / "converted" / "demo_c_0.s19", drive_c / "demo_c_0.s19");
    fs::copy_file(hex / "synthetic" / "rand512.bin", drive_c / "rand512.bin");
    const auto image = read_all(hex / "mcu8051ide" / "demo_c_0.ihx.first512.bin");
    const auto rand = read_all(hex / "synthetic" / "rand512.bin");
    uint16_t demo_sum = 0;
    // The program fills addresses 0 to 0xCC, which is 0xCD = 205 bytes, so the end of the expected
    // range is image.begin() + 0xCD.
    for (int a = 0; a <= 0xCC; ++a) demo_sum = static_cast<uint16_t>(demo_sum + image[a]);
    // row is also the number of Down presses: the names sort as DEMO_C_0.IHX, DEMO_C_0.S19,
    // RAND512.BIN. The formats mix upper and lower case because the prompt takes both.
    const struct {
        int row;
        char format;
        const char* end;
        std::vector<uint8_t> expected;
    } cases[] = {
        {0, 'i', "000CC", std::vector<uint8_t>(image.begin(), image.begin() + 0xCD)},
        {1, 'M', "000CC", std::vector<uint8_t>(image.begin(), image.begin() + 0xCD)},
        {2, 'B', "001FF", rand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        make_buffer(512, Backing::memory, filled(512));
        console.keys({key::TAB});
        for (int i = 0; i < c.row; ++i) console.keys({key::EXTENDED, key::DOWN});
        console.keys({key::ENTER, c.format, key::ENTER});
        console.then([&] { EXPECT_EQ(screen_text(42, 18, 24), std::string("Ok !   END ADDR. : ") + c.end); });
        EXPECT_EQ(run(), -1);
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), g_buffer.memory));
        uint16_t sum = 0;
        // The checksum covers the loaded bytes only, not the FILL after them, and wraps at 16
        // bits.
        for (uint8_t b : c.expected) sum = static_cast<uint16_t>(sum + b);
        EXPECT_EQ(g_buffer.checksum, sum);
        if (c.format == 'i') {
            EXPECT_EQ(sum, demo_sum);
        }
    }
}

// Directories are collected first; the list holds at most 1000 entries.
TEST_F(LoadScreenTest, ListHoldsAThousandEntries) {
    // Two directories and 1003 files make 1005 entries, so five files have to be dropped.
    fs::create_directories(drive_c / "D1");
    fs::create_directories(drive_c / "D2");
    for (int i = 0; i < 1003; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%04d.BIN", i);
        make_file_at(drive_c / n, "");
    }
    console.keys({key::TAB});
    console.then([&] {
        EXPECT_EQ(name_at(0), "D1");
        EXPECT_EQ(name_at(1), "D2");
        console.keys({key::EXTENDED, key::END});
    });
    console.then([&] {
        EXPECT_EQ(selected_row(), 17);
        // 998 files below the two directories: entries 982..999 are on screen.
        const std::string last = name_at(17);
        // Which files are dropped depends on the order in which the host lists them, so only the
        // length of a name like F0000.BIN is checked.
        EXPECT_EQ(last.size(), 9u);
        std::set<std::string> seen;
        for (int r = 0; r < 18; ++r) seen.insert(name_at(r));
        // Eighteen different names mean that no entry is shown twice.
        EXPECT_EQ(seen.size(), 18u);
        console.keys({key::EXTENDED, key::HOME});
        for (int i = 0; i < 999; ++i) console.keys({key::EXTENDED, key::DOWN});
    });
    // Declared outside the blocks because one block sets it and the next one reads it, both during
    // run().
    std::string top_before;
    console.then([&] {
        EXPECT_EQ(selected_row(), 17);   // the 1000th entry
        top_before = name_at(0);
        console.keys({key::EXTENDED, key::DOWN});
    });
    console.then([&] {
        // There is no 1001st: the window does not move.
        EXPECT_EQ(name_at(0), top_before);
        EXPECT_EQ(selected_row(), 17);
    });
    EXPECT_EQ(run(), -1);
}
