// Selection screens, device_apply and counter_show.
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/device_panel.h"
#include "device/select_screens.h"
#include "platform/console/console.h"
#include "second_type.h"
#include "support/fixture.h"
#include "support/library_maker.h"

class SelectTest : public BpromTest {};

TEST_F(SelectTest, ManufacturerScreenLayout) {
    EXPECT_EQ(run_until_script_ends([] { mfr_select_screen(); }), -1);
    EXPECT_EQ(screen_text(46, 12, 13), "  MFR SELECT:");
    EXPECT_EQ(screen_attr(46, 12), 0x1F);
    EXPECT_EQ(con_cell(40, 11).ch, 0xDA);   // frame corner at (41,12)
    EXPECT_EQ(con_cell(79, 23).ch, 0xD9);   // frame corner at (80,24)
    EXPECT_EQ(screen_text(42, 13, 8), "0.TESLA ");
    EXPECT_EQ(screen_attr(42, 13), 0x3F);
    EXPECT_EQ(screen_text(42, 14, 10), std::string(10, ' '));
    EXPECT_EQ(screen_text(42, 22, 23), "<CR> back to main menu.");
    EXPECT_EQ(screen_text(42, 23, 15), "SELECT NUMBER ?");
    EXPECT_EQ(cursor_col(), 57);
    EXPECT_EQ(cursor_row(), 23);
    // The panel leaves the rest of the screen alone.
    EXPECT_EQ(screen_attr(40, 15), 0x07);
}

TEST_F(SelectTest, TypeScreenListsTheSelectedManufacturersTypes) {
    EXPECT_EQ(run_until_script_ends([] { type_select_screen(); }), -1);
    EXPECT_EQ(screen_text(46, 12, 14), "  TYPE SELECT:");
    EXPECT_EQ(screen_text(42, 13, 11), "0.MH74S571 ");
    EXPECT_EQ(screen_text(42, 14, 11), "1.MH74S287 ");
    EXPECT_EQ(screen_text(42, 15, 10), std::string(10, ' '));
}

// Keys typed into a screen: whether it returned, what the entry shows and where the cursor
// stands when it did not, and whether the choice was applied (device panel drawn).
struct EntryCase {
    const char* name;
    bool type_screen;
    std::vector<int> keys;
    bool returns;
    const char* entry_shown;   // 10 columns from (57,23); only when it stays
    int cursor;                // column, only when it stays
    bool applied;
};

class SelectEntryTest : public SelectTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SelectEntryTest, Keys) {
    const EntryCase& c = GetParam();
    for (int k : c.keys) console.script.push_back(k);
    const int r = run_until_script_ends([&] { c.type_screen ? type_select_screen() : mfr_select_screen(); });
    EXPECT_EQ(r, c.returns ? -2 : -1);
    if (!c.returns) {
        EXPECT_EQ(screen_text(57, 23, 10), c.entry_shown);
        EXPECT_EQ(cursor_col(), c.cursor);
        EXPECT_EQ(cursor_row(), 23);
    }
    EXPECT_EQ(screen_text(41, 1, 12) == "*Mfr.: TESLA", c.applied);
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(g_device.type_index, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectEntryTest,
    ::testing::Values(
        EntryCase{"InvalidStays", false, {'1', key::CR}, false, "1         ", 58, false},
        EntryCase{"InvalidThenCorrected", false, {'1', key::CR, key::BACKSPACE, '0', key::CR}, true, "", 0, true},
        EntryCase{"EnterOnEmptyStays", false, {key::CR, key::LF}, false, "          ", 57, false},
        EntryCase{"LineFeedSelects", false, {'0', key::LF}, true, "", 0, true},
        EntryCase{"LeadingZeros", false, {'0', '0', key::CR}, true, "", 0, true},
        EntryCase{"EscLeavesUnapplied", false, {'0', key::ESC}, true, "", 0, false},
        EntryCase{"BackspaceWipesDigit", false, {'4', '2', key::BACKSPACE}, false, "4         ", 58, false},
        EntryCase{"BackspaceOnEmpty", false, {key::BACKSPACE, '3'}, false, "3         ", 58, false},
        EntryCase{"TenthDigitIgnored", false, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}, false,
                  "123456789 ", 66, false},
        EntryCase{"NineDigitsInvalid", false, {'9', '9', '9', '9', '9', '9', '9', '9', '9', key::CR}, false,
                  "999999999 ", 66, false},
        // Scan codes that equal a digit and Enter are dropped with their keys.
        EntryCase{"ExtendedKeyDropped", false, {key::EXTENDED, '5', key::EXTENDED, key::CR}, false, "          ", 57,
                  false},
        EntryCase{"MinusAndLettersIgnored", false, {'-', 'a', '1', key::CR}, false, "1         ", 58, false},
        EntryCase{"TypeInvalidStays", true, {'5', key::CR}, false, "5         ", 58, false},
        EntryCase{"TypeValid", true, {'0', key::CR}, true, "", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectTest, ChoosingManufacturerResetsAnOutOfRangeType) {
    g_device.type_index = 3;
    console.text("0\r");
    EXPECT_EQ(run_until_script_ends([] { mfr_select_screen(); }), -2);
    EXPECT_EQ(g_device.type_index, 0);
}

TEST_F(SelectTest, DeviceApplyDrawsPanel) {
    buffer_resize(512);
    g_buffer.start_address = 7;
    con_textattr(0x07);
    device_apply();
    EXPECT_EQ(g_buffer.start_address, 7u);   // not touched
    EXPECT_EQ(screen_text(63, 1, 16), "*PGMSPEED: TESLA");
    EXPECT_EQ(screen_text(63, 2, 11), "*VCC :5.0V ");
    EXPECT_EQ(screen_text(63, 3, 14), "*Vprog :21.0V ");
    EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 001FF");
    EXPECT_EQ(screen_attr(63, 3), 0x1F);
    EXPECT_EQ(screen_attr(42, 7), 0x1F);
    EXPECT_EQ(con_getattr(), 0x3F);
}

// Only the buffer sizes itself. A panel drawn over a smaller block must not make the buffer
// claim the device's size: every access up to that size would run past the block it holds.
TEST_F(SelectTest, DeviceApplyLeavesTheBufferAsSized) {
    buffer_resize(100);
    device_apply();
    EXPECT_EQ(g_buffer.size, 100u);
    EXPECT_EQ(g_buffer.end_address, 99u);
    uint8_t b = 0;
    EXPECT_FALSE(buffer_get(100, b));
    EXPECT_FALSE(buffer_put(511, 0x5A));
    EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 00063");   // the end the buffer has
}

// A second type is one more entry of a library: the type screen lists it, and chosen, the panel
// names it with its supply level while the fixed texts stay what they are for every type.
TEST_F(SelectTest, ASecondTypeIsOneMoreEntry) {
    const LibraryMaker library({DEVICE_LIBRARY[0].types[0], SECOND_TYPE});
    buffer_resize(static_cast<uint32_t>(SECOND_TYPE.word_count));
    console.text("1\r");
    EXPECT_EQ(run_until_script_ends([] { type_select_screen(); }), -2);
    EXPECT_EQ(screen_text(42, 13, 11), "0.MH74S571 ");
    EXPECT_EQ(screen_text(42, 14, 10), "1.TEST256 ");
    EXPECT_EQ(g_device.type_index, 1);
    EXPECT_STREQ(selected_type().name, "TEST256");
    EXPECT_EQ(screen_text(41, 1, 11), "*Mfr.: TEST");
    EXPECT_EQ(screen_text(41, 2, 14), "*TYPE: TEST256");
    EXPECT_EQ(screen_text(63, 1, 16), "*PGMSPEED: TESLA");
    EXPECT_EQ(screen_text(63, 2, 11), "*VCC :4.5V ");
    EXPECT_EQ(screen_text(63, 3, 14), "*Vprog :21.0V ");   // not the entry's programming code
    EXPECT_EQ(screen_text(42, 7, 25), "       end   addr.: 000FF");
}

TEST_F(SelectTest, CounterShowKeepsAttributeAndCursor) {
    struct {
        int32_t value;
        const char* shown;
    } cases[] = {{0, " 00000  "}, {0x1FF, " 001FF  "}, {0x12345, " 12345  "}, {0x123456, " 123456 "}};
    for (const auto& c : cases) {
        con_textattr(0x07);
        con_write_at(72, 9, "        ");
        con_textattr(0xAF);
        con_gotoxy(42, 15);
        counter_show(c.value);
        EXPECT_EQ(screen_text(72, 9, 8), c.shown) << c.value;
        EXPECT_EQ(screen_attr(72, 9), 0x1F);
        EXPECT_EQ(con_getattr(), 0xAF);
        EXPECT_EQ(cursor_col(), 42);
        EXPECT_EQ(cursor_row(), 15);
    }
}
