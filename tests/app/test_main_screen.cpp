/*
 * Runs the whole main menu on scripted keys and checks the text screen, the global selection and
 * buffer state, and the register writes to the card. The program takes the queued keys, and a step
 * given to console.then runs once the keys before it are used up, so it can look at the screen,
 * alter it and queue more keys. A run is expected to give -1 where the script runs out with the
 * menu still waiting for a key, and -2 where main_program returned. Screen positions are column
 * first, then row, both counted from 1.
 */
#include "app/main_program.h"

#include <filesystem>

#include "app/settings.h"
#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/socket.h"
#include "platform/console/console.h"
#include "platform/process/program_exit.h"
#include "support/fixture.h"

class MainScreenTest : public BpromTest {};

TEST_F(MainScreenTest, MainScreenLayout) {
    console.keys({key::EXTENDED, key::F1});   // an extended key at the prompt: nothing happens
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
    EXPECT_EQ(screen_text(1, 1, 22), "Universal   Programmer");
    EXPECT_EQ(screen_text(1, 2, 15), "MODEL: PC Based");
    EXPECT_EQ(screen_text(1, 3, 19), "BPROM section V1.00");
    EXPECT_EQ(screen_attr(1, 1), 0x7E);
    EXPECT_EQ(screen_text(41, 1, 14), "*Mfr.: TESLA  ");
    EXPECT_EQ(screen_text(41, 2, 14), "*TYPE: MH74S57");
    EXPECT_EQ(screen_text(63, 1, 16), "*PGMSPEED: TESLA");
    EXPECT_EQ(screen_text(63, 2, 10), "*VCC :5.0V");
    EXPECT_EQ(screen_text(63, 3, 14), "*Vprog :21.0V ");
    EXPECT_EQ(screen_attr(41, 1), 0x1F);
    EXPECT_EQ(screen_text(42, 5, 24), "             TARGET ZONE");
    EXPECT_EQ(screen_text(42, 6, 37), "Buffer start addr.: 00000 (BYTE WIDE)");
    // The end address is inclusive: start 0 plus 512 bytes minus 1 gives 1FF hexadecimal.
    EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 001FF");
    EXPECT_EQ(screen_text(42, 8, 25), "       Check Sum  :  0000");
    EXPECT_EQ(screen_text(42, 9, 25), "Device start addr.: 00000");
    // 0xDA and 0xD9 are the upper left and lower right corners of a single-line frame in code page
    // 437.
    EXPECT_EQ(con_cell(40, 3).ch, 0xDA);
    EXPECT_EQ(con_cell(79, 9).ch, 0xD9);
    EXPECT_EQ(screen_text(72, 8, 7), "COUNTER");
    EXPECT_EQ(screen_text(72, 9, 7), " 00000 ");
    EXPECT_EQ(con_cell(69, 6).ch, 0xDA);
    EXPECT_EQ(screen_text(1, 4, 39), "-------------  Main Menu  -------------");
    EXPECT_EQ(screen_text(1, 21, 39), "Q. Quit                                ");
    EXPECT_EQ(screen_attr(1, 5), 0x3F);
    EXPECT_EQ(screen_text(1, 23, 28), "Buffer size      : 512 bytes");
    EXPECT_EQ(screen_text(1, 24, 30), "Buffer structure : C:\\BUFF.TMP");
    EXPECT_EQ(screen_attr(40, 10), 0x7E);
    EXPECT_EQ(screen_attr(50, 15), 0x7E);
    EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
    EXPECT_EQ(screen_attr(1, 25), 0x1F);
    // The prompt fills columns 1 to 18, so the cursor waits in column 19.
    EXPECT_EQ(cursor_col(), 19);
    EXPECT_EQ(cursor_row(), 25);
}

// The re-initialisation corrects a selection the library does not hold and sizes the
// buffer for it; nothing else of the buffer changes.
TEST_F(MainScreenTest, ReinitialisationSizesTheBufferForTheCorrectedSelection) {
    // Both indexes are out of range, and both must fall back to 0.
    selection_set(4, -2);
    main_reinitialise();
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(g_device.type_index, 0);
    EXPECT_EQ(g_buffer.size, 512u);
    EXPECT_EQ(g_buffer.end_address, 511u);
    EXPECT_TRUE(buffer_memory_backed());
    EXPECT_EQ(g_buffer.start_address, 0u);
    EXPECT_EQ(g_buffer.checksum, 0);
}

TEST_F(MainScreenTest, UnknownKeyClearsOnlyWorkAreaEnterRedraws) {
    // This first key gets the program past its opening redraw, so the marks written in the next
    // step are not painted over by it.
    console.keys({'z'});
    console.then([&] {
        // White on red differs from the work area's own 0x7E, so the later check shows that the
        // clearing resets the colour as well as the text.
        con_textattr(0x4F);
        con_write_at(45, 15, "XX");   // work area
        con_write_at(73, 9, "XX");    // counter box
        console.keys({'z'});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(45, 15, 2), "  ");
        EXPECT_EQ(screen_attr(45, 15), 0x7E);
        EXPECT_EQ(screen_text(73, 9, 2), "XX");   // outside the work area: kept
        console.keys({key::CR});
    });
    // The redraw writes the whole box again, so the XX in columns 73 and 74 gives way to zeros.
    console.then([&] { EXPECT_EQ(screen_text(72, 9, 7), " 00000 "); });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
}

TEST_F(MainScreenTest, ExtendedKeyAtPromptChangesNothing) {
    console.keys({'z'});
    console.then([&] {
        con_textattr(0x4F);
        con_write_at(45, 15, "XX");
        // An extended key arrives as two codes. The second must be consumed with the first: taken
        // as a key of its own, it could clear the work area as 'z' does.
        console.keys({key::EXTENDED, key::UP});
    });
    console.then([&] { EXPECT_EQ(screen_text(45, 15, 2), "XX"); });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
}

TEST_F(MainScreenTest, QuitLeavesLightGreyScreenAndReturnsZero) {
    console.keys({'x', 'q'});
    // A value main_program is not expected to return, so the 0 below proves that it returned and
    // was assigned.
    int code = -5;
    EXPECT_EQ(run_until_script_ends([&] { code = main_program(); }), -2);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(screen_attr(1, 1), 0x07);
    EXPECT_EQ(screen_attr(80, 25), 0x07);
    EXPECT_EQ(screen_text(1, 1, 10), std::string(10, ' '));
    EXPECT_TRUE(program_exit_notes().empty());
}

// Settings that cannot be written are said once the terminal is back, not on the screen that
// the quit clears; the exit code stays 0.
TEST_F(MainScreenTest, SettingsNotWrittenAreNotedForTheExit) {
    // A directory under the settings file's name makes the write fail even for root, whom a
    // read-only file would not stop.
    std::filesystem::create_directory(work / settings_file_name());
    console.keys({'q'});
    int code = -5;
    EXPECT_EQ(run_until_script_ends([&] { code = main_program(); }), -2);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(program_exit_notes(),
              std::vector<std::string>{"the settings were not saved: " + settings_file_name() + " is a directory"});
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen_text(1, row, 80), std::string(80, ' ')) << row;
}

// What the card gets from one menu key: 0 to REG_STATUS after every key (Q too), then for
// 5, M and T the re-initialisation (voltage registers to 0, REG_STATUS 0), and for every
// full redraw the socket powered down. The buffer keeps its content through all of it.
TEST_F(MainScreenTest, CardTrafficOfEachMenuKey) {
    // The expected traffic is recorded from the real calls instead of being spelled out. The log
    // is emptied before each recording so that it holds that call's writes alone.
    ports().clear();
    socket_power(selected_type(), 0);
    const std::vector<std::string> power_down = ports().registers();
    ports().clear();
    dac_zero();
    const std::vector<std::string> voltages_zero = ports().registers();
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> status = {"w F7 00"};
    // The first status write answers the key itself; the second belongs to the re-initialisation,
    // after the voltages are zeroed.
    const std::vector<std::string> reinit = join(join(status, voltages_zero), status);
    const struct {
        std::vector<int> keys;
        std::vector<std::string> want;
    } cases[] = {
        {{'z'}, status},
        {{key::CR}, join(status, power_down)},
        {{key::LF}, join(status, power_down)},
        {{'5', key::ESC}, join(reinit, power_down)},
        {{'m', key::ESC}, join(reinit, power_down)},
        {{'T', key::ESC}, join(reinit, power_down)},
        {{'q'}, status},
    };
    for (const auto& c : cases) {
        console.clear_script();
        // Runs when the menu asks for its first key, so clearing the log here drops the start-up
        // traffic. A failed ASSERT leaves only this lambda, and then no key is queued.
        console.then([&] {
            ASSERT_TRUE(buffer_open(BufferAccess::update));
            ASSERT_TRUE(buffer_put(5, 0x0A));
            buffer_close();
            ports().clear();
            for (int k : c.keys) console.keys({k});
        });
        // The result is not compared, since 'q' ends the run differently from the other keys.
        run_until_script_ends([] { main_program(); });
        EXPECT_EQ(ports().registers(), c.want) << c.keys[0];
        uint8_t byte = 0;
        ASSERT_TRUE(buffer_open(BufferAccess::read));
        // EXPECT rather than ASSERT, so that the buffer is closed even when the read fails; byte
        // then stays 0 and the comparison below fails too.
        EXPECT_TRUE(buffer_get(5, byte));
        buffer_close();
        EXPECT_EQ(byte, 0x0A) << c.keys[0];
    }
}
