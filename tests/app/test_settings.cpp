// The settings file: reading rules line by line, the written form, and a write that is
// whole or not done at all.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "platform/dos.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

class SettingsTest : public BpromTest {
protected:
    fs::path file() const { return work / settings_file_name(); }
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string get() const {
        auto v = read_host_file(file().string());
        return std::string(v.begin(), v.end());
    }
    void set_values(uint16_t base, int16_t mfr, int16_t type) {
        g_card.io_base = base;
        g_device.manufacturer_index = mfr;
        g_device.type_index = type;
    }
    bool only_the_settings_file_in(const fs::path& dir) const {
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != settings_file_name()) return false;
        return true;
    }
};

TEST_F(SettingsTest, FileIsNamedAfterTheProgram) {
    EXPECT_EQ(settings_file_name(), dos_program_name() + ".DAT");
}

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndTheDefaultFile) {
    set_values(0x200, 5, 5);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2E0);
    EXPECT_EQ(g_device.manufacturer_index, 0);
    EXPECT_EQ(g_device.type_index, 0);
    settings_write();
    EXPECT_EQ(get(), "E\n0\n0\n0\n0\n");
    EXPECT_TRUE(only_the_settings_file_in(work));
}

TEST_F(SettingsTest, ReadingRules) {
    const std::string long_blank_line = "3" + std::string(100 * 1024, ' ') + "\n";
    const struct {
        std::string text;
        uint16_t base;
        int16_t mfr, type;
    } cases[] = {
        {"0\n", 0x200, 0, 0},
        {"F\n", 0x2F0, 0, 0},
        {"f\n", 0x2F0, 0, 0},
        {"1F\n", 0x2E0, 0, 0},
        {"\n", 0x2E0, 0, 0},
        {"zz\n", 0x2E0, 0, 0},
        {"-1\n", 0x2E0, 0, 0},
        {"  7 junk\n", 0x270, 0, 0},
        {"0x5\n", 0x250, 0, 0},
        {"10000\n", 0x200, 0, 0},    // kept in 16 bits, as the value is
        {"FFFF\n", 0x2E0, 0, 0},     // -1 in 16 bits
        {"", 0x2E0, 0, 0},           // empty file
        {"3\n", 0x230, 0, 0},        // only line 1
        {"9", 0x290, 0, 0},          // no line end
        {"E\n10\n12\n0\n0\n", 0x2E0, 16, 18},   // lines 2 and 3 read as hexadecimal
        {"E\n-2\nx\n", 0x2E0, -2, 0},           // no range test here; no number leaves the value
        {"5\r\n1\r\n2\r\n0\r\n0\r\n", 0x250, 1, 2},
        {long_blank_line + "2\n4\n", 0x230, 2, 4},
        // A line longer than the limit ends where its line feed is: its tail is not line 3.
        {"E\n" + std::string(200, '0') + "5\n6\n", 0x2E0, 0, 6},
        {"E\n" + std::string(79, '0') + "\n6\n", 0x2E0, 0, 6},
    };
    for (const auto& c : cases) {
        put(c.text);
        set_values(0x200, 9, 9);
        settings_read();
        const std::string shown = c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text;
        EXPECT_EQ(g_card.io_base, c.base) << shown;
        EXPECT_EQ(g_device.manufacturer_index, c.mfr) << shown;
        EXPECT_EQ(g_device.type_index, c.type) << shown;
    }
}

TEST_F(SettingsTest, WrittenFormAndRoundTrip) {
    set_values(0x230, 12, -1);
    settings_write();
    EXPECT_EQ(get(), "3\n12\n-1\n0\n0\n");
    set_values(0x2F0, 7, 3);
    settings_write();
    EXPECT_EQ(get(), "F\n7\n3\n0\n0\n");
    set_values(0, 0, 0);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2F0);
    EXPECT_EQ(g_device.manufacturer_index, 7);
    EXPECT_EQ(g_device.type_index, 3);
    EXPECT_TRUE(only_the_settings_file_in(work));
    // Into the current directory of the moment.
    ASSERT_TRUE(dos_chdir("C:\\"));
    settings_write();
    EXPECT_TRUE(fs::exists(drive_c / settings_file_name()));
}

TEST_F(SettingsTest, AFolderInTheWayGivesDefaultsAndIsLeftAlone) {
    fs::create_directories(file());
    set_values(0x200, 3, 3);
    settings_read();
    EXPECT_EQ(g_card.io_base, 0x2E0);
    EXPECT_EQ(g_device.manufacturer_index, 0);
    settings_write();
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(only_the_settings_file_in(work));   // no temporary file left behind
}

TEST_F(SettingsTest, AFailedWriteKeepsTheOldFile) {
    put("5\n1\n2\n0\n0\n");
    set_values(0x2F0, 7, 7);
    // A file size limit of a few bytes fails the write as a full disk would, also for root.
    {
        FileSizeLimit tiny(4);
        ASSERT_TRUE(tiny.in_force());
        settings_write();
    }
    EXPECT_EQ(get(), "5\n1\n2\n0\n0\n");
    EXPECT_TRUE(only_the_settings_file_in(work));
    EXPECT_EQ(console.bells, 0);
}
