// The main menu's keys reach each screen and operation, and the menu takes over again when
// they return: the screen redrawn or the work area cleared, the card's status written back.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_program.h"
#include "app/state_reset.h"
#include "buffer/data_buffer.h"
#include "buffer/load_screen.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/settings_file.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/farmem.h"
#include "support/fixture.h"

namespace {
class MenuKeysTest : public BpromTest {
protected:
    int run_program() { return run_until_script_ends([] { main_program(); }); }
};

std::string trimmed(std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); }
// A name of the load screen's list.
std::string listed_name(int r) { return trimmed(screen_text(9, 4 + r, 12)); }
}  // namespace

TEST_F(MenuKeysTest, ProgramStartWithoutCardShowsErrorScreenThenMainScreen) {
    SimOptions o;
    o.dip = 0x200;
    install_sim(o);
    console.keys({key::CR});
    console.then([] { EXPECT_EQ(screen_text(1, 1, 22), "Universal   Programmer"); });
    EXPECT_EQ(run_program(), -1);
    EXPECT_EQ(g_card.card_present, 0);

    reset_all_state();
    console.clear_script();
    console.keys({'Q'});
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(screen_text(1, 11, 27), "Error identifying hardware!");   // left as it was
    EXPECT_FALSE(std::filesystem::exists(work / "bprom.DAT"));
}

// Key 2 lists the folder the program was started in; a load changes the checksum that the
// main screen shows.
TEST_F(MenuKeysTest, LoadFromTheMainMenu) {
    std::ofstream(work / "demo.hex") << ":03000000010203F7\n:00000001FF\n";
    std::ofstream(work / "a-long-name.bin");
    console.keys({'2'});
    console.then([&] {
        const std::string pattern = trimmed(screen_text(2, 2, 38));
        EXPECT_EQ(pattern.substr(pattern.size() - 4), "\\*.*");
        EXPECT_EQ(listed_name(0), "..");
        EXPECT_EQ(listed_name(1), "A-LONG~1.BIN");
        EXPECT_EQ(listed_name(2), "DEMO.HEX");
        console.keys({key::TAB, key::EXTENDED, key::DOWN, key::EXTENDED, key::DOWN, key::ENTER, 'I', key::ENTER});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 18, 24), "Ok !   END ADDR. : 00002");
        console.keys({key::ENTER});
    });
    console.then([&] { EXPECT_EQ(screen_text(42, 8, 25), "       Check Sum  :  0006"); });
    EXPECT_EQ(run_program(), -1);
}

TEST_F(MenuKeysTest, KeysFourAndSevenOpenTheMonitorQRedrawsTheMenu) {
    for (int menu_key : {'4', '7'}) {
        SCOPED_TRACE(static_cast<char>(menu_key));
        reset_all_state();
        console.keys({menu_key});
        console.then([&] {
            EXPECT_EQ(trimmed(screen_row(2)), "            EDITING COMMAND SUMMARY");
            console.text("Q\r");
        });
        console.then([&] {
            EXPECT_EQ(screen_text(1, 1, 22), "Universal   Programmer");
            EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
        });
        EXPECT_EQ(run_program(), -1);
    }
}

// A verify that passed leaves the status register at 8 until the menu writes 0 again, with
// the buffer in far memory and in its backing file alike.
class MenuRunTest : public MenuKeysTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MenuRunTest, VerifyAfterReadIsOkAndLeavesStatus8UntilTheMenu) {
    if (GetParam()) far_set_limit(0);   // the start-up sizes the buffer file-backed
    std::vector<uint8_t> words(512);
    for (size_t a = 0; a < words.size(); ++a) words[a] = static_cast<uint8_t>((a * 37 + a / 7 + 9) & 0x0F);
    set_chip(words);
    console.text("ry");
    console.then([&] {
        EXPECT_EQ(screen_text(42, 15, 5), " OK !");
        console.keys({key::ESC});
        console.text("vy");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(46, 12, 23), "   VERIFY with buffer :");
        EXPECT_EQ(screen_text(42, 15, 5), " OK !");
        EXPECT_EQ(screen_text(72, 9, 7), " 001FF ");
        EXPECT_EQ(sim().reg(REG_STATUS), 8);
        console.keys({key::CR});
    });
    EXPECT_EQ(run_program(), -1);
    const std::vector<uint8_t> st = ports().writes_to(REG_STATUS);
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[st.size() - 2], 8);
    EXPECT_EQ(st.back(), 0);
    EXPECT_EQ(sim().reg(REG_STATUS), 0);
    EXPECT_EQ(buffer_memory_backed(), !GetParam());
}

INSTANTIATE_TEST_SUITE_P(Backing, MenuRunTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileBacked" : "MemoryBacked"; });

TEST_F(MenuKeysTest, KeysMAndTReinitialiseAndRedraw) {
    console.text("M0\r");
    console.then([&] {
        // Back at the menu prompt with the whole screen drawn again.
        EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
        EXPECT_EQ(screen_text(41, 2, 14), "*TYPE: MH74S57");
        EXPECT_EQ(screen_attr(50, 15), 0x7E);
        console.text("t");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(46, 12, 14), "  TYPE SELECT:");
        console.keys({key::ESC});
    });
    console.then([&] { EXPECT_EQ(screen_text(72, 9, 7), " 00000 "); });
    EXPECT_EQ(run_program(), -1);
}

// After M and T the re-initialisation sizes the buffer for the selection before the redraw
// shows it; the selection screens leave the size alone.
TEST_F(MenuKeysTest, KeysMAndTSizeTheBufferForTheSelection) {
    for (const char* keys : {"M0\r", "T0\r"}) {
        SCOPED_TRACE(keys);
        console.clear_script();
        console.then([&] {
            buffer_resize(100);   // as another device would have sized it
            console.text(keys);
        });
        console.then([&] {
            EXPECT_EQ(g_buffer.size, 512u);
            EXPECT_EQ(g_buffer.end_address, 0x1FFu);
            EXPECT_EQ(screen_text(1, 23, 28), "Buffer size      : 512 bytes");
            EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 001FF");
        });
        EXPECT_EQ(run_program(), -1);
    }
}

// A selection read from the settings file is not trusted: the first redraw corrects it.
class SettingsSelectionTest : public MenuKeysTest, public ::testing::WithParamInterface<int> {};

TEST_P(SettingsSelectionTest, OutOfRangeIndexesGiveTheFirstDevice) {
    g_device.manufacturer_index = static_cast<int16_t>(GetParam());
    g_device.type_index = 5;
    EXPECT_EQ(run_program(), -1);
    EXPECT_EQ(screen_text(41, 1, 13), "*Mfr.: TESLA ");
    EXPECT_EQ(screen_text(41, 2, 15), "*TYPE: MH74S571");
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(g_device.type_index, 0);
    EXPECT_EQ(screen_text(1, 23, 28), "Buffer size      : 512 bytes");
    EXPECT_EQ(g_buffer.size, 512u);
}

INSTANTIATE_TEST_SUITE_P(Indexes, SettingsSelectionTest, ::testing::Values(1, -1, 32767), [](const auto& info) {
    return info.param < 0 ? "Minus" + std::to_string(-info.param) : std::to_string(info.param);
});

// The second type of the library: T lists it, and chosen, the re-initialisation gives the
// buffer its 256 bytes, the panel and the target zone follow, R reads an MH74S287 in the socket
// to its last word, and Q keeps the choice in the settings file; nothing else on the screen
// changes.
TEST_F(MenuKeysTest, TheMH74S287ChosenOnTheTypeScreen) {
    std::vector<uint8_t> chip(256);
    for (size_t a = 0; a < chip.size(); ++a) chip[a] = static_cast<uint8_t>((a * 3 + 1) & 0x0F);
    use_chip_type("MH74S287");
    set_chip(chip);
    console.text("T1\r");
    console.then([&] {
        EXPECT_EQ(screen_text(41, 2, 15), "*TYPE: MH74S287");
        EXPECT_EQ(screen_text(41, 1, 13), "*Mfr.: TESLA ");
        EXPECT_EQ(screen_text(63, 2, 11), "*VCC :5.0V ");
        EXPECT_EQ(screen_text(63, 3, 14), "*Vprog :21.0V ");
        EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 000FF");
        EXPECT_EQ(screen_text(1, 23, 28), "Buffer size      : 256 bytes");
        EXPECT_EQ(screen_text(72, 9, 7), " 00000 ");
        EXPECT_EQ(g_buffer.size, 256u);
        console.text("ry");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 15, 5), " OK !");
        EXPECT_EQ(screen_text(72, 9, 7), " 000FF ");
        EXPECT_EQ(std::vector<uint8_t>(g_buffer.memory, g_buffer.memory + g_buffer.size), chip);
        console.keys({key::ESC});
        console.text("q");
    });
    run_program();
    std::ifstream settings(work / settings_file_name());
    std::string base, mfr, type;
    std::getline(settings, base);
    std::getline(settings, mfr);
    std::getline(settings, type);
    EXPECT_EQ(mfr, "0");
    EXPECT_EQ(type, "1");
}
