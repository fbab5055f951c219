// Program, read and verify end to end on the simulated PROM, in virtual time, with the
// buffer memory-backed and file-backed.
#include <bit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/run_engine.h"
#include "device/socket.h"
#include "platform/console/console.h"
#include "platform/dos/farmem.h"
#include "platform/pc/clock.h"
#include "support/file_size_limit.h"
#include "device/program_nibble.h"
#include "support/fixture.h"

namespace {
// The default selection's type, the MH74S571: its words are what the screens' runs walk.
const int WORDS = DEVICE_TABLE[0].word_count;

std::vector<uint8_t> pattern(uint8_t salt) {
    std::vector<uint8_t> v(WORDS);
    // The a / 7 term keeps the words from repeating every 16 addresses, as a * 37 alone would in
    // four bits. Example: a = 10 with salt 3 gives 370 + 1 + 3 = 374, and its low four bits are 6.
    for (int a = 0; a < WORDS; ++a) v[a] = static_cast<uint8_t>((a * 37 + a / 7 + salt) & 0x0F);
    return v;
}

// Gives 25 characters for a sum of at most FFFF, the width the read test takes from the screen;
// callers mask the sum to 16 bits first. The digits start at offset 21, which is screen column 63.
std::string checksum_line(unsigned sum) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "       Check Sum  :  %04X", sum);
    return buf;
}
}  // namespace

// The parameter is true for a file-backed buffer and false for one in memory.
class DeviceRunTest : public BpromTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        if (file_backed()) far_set_limit(0);
        buffer_resize(selected_type().word_count);
        // Stops the test at once if the buffer has the wrong backing, since fill and contents
        // choose their path by the parameter and not by the buffer's real state.
        ASSERT_EQ(buffer_memory_backed(), !file_backed());
    }
    void TearDown() override {
        // Checked before the base class tears down, for every test of this fixture. The message is
        // evaluated only on failure, so front() is not reached on an empty list.
        EXPECT_TRUE(sim().faults().empty()) << sim().faults().front().text;
        BpromTest::TearDown();
    }
    bool file_backed() const { return GetParam(); }
    std::string backing() const { return host(BACKING_FILE); }

    void fill(const std::vector<uint8_t>& bytes) {
        if (file_backed()) {
            write_host_file(backing(), bytes);
            return;
        }
        // A failed ASSERT leaves only fill, not the calling test; the test is still marked as
        // failed.
        for (size_t a = 0; a < bytes.size(); ++a) ASSERT_TRUE(buffer_put(static_cast<uint32_t>(a), bytes[a]));
    }
    // The file is returned at its full length, so a comparison also catches bytes left behind the
    // range.
    std::vector<uint8_t> contents() {
        if (file_backed()) return read_host_file(backing());
        return std::vector<uint8_t>(g_buffer.memory, g_buffer.memory + g_buffer.size);
    }
    std::vector<uint8_t> chip() {
        std::vector<uint8_t> v(WORDS);
        for (int a = 0; a < WORDS; ++a) v[a] = sim().chip_byte(a);
        return v;
    }
    // One run of the operation: Y at its prompt; back at the prompt the script runs out.
    void run_once(void (*op)()) {
        console.keys({'y'});
        ASSERT_EQ(run_until_script_ends(op), -1);
    }
    // Reads 24 columns, exactly the length of " VERIFY ERROR ! at 00023". For the shorter " OK !"
    // callers compare the first 5 characters only.
    std::string result() { return screen_text(42, 15, 24); }
};

TEST_P(DeviceRunTest, ProgramBlowsExactlyTheBuffersOneBits) {
    std::vector<uint8_t> buf(WORDS);
    for (int a = 0; a < WORDS; ++a) buf[a] = static_cast<uint8_t>(a * 29 + (a >> 3));   // high bits too
    fill(buf);
    size_t ones = 0;
    // Only the low four bits reach the chip. At address 1 the byte is 0x1D, so just the three one
    // bits of 0xD count.
    for (uint8_t b : buf) ones += static_cast<size_t>(std::popcount(static_cast<unsigned>(b & 0x0F)));
    run_once(device_program);
    for (int a = 0; a < WORDS; ++a) ASSERT_EQ(sim().chip_byte(a), buf[a] & 0x0F) << a;
    EXPECT_EQ(sim().fuses_blown().size(), ones);
    // The blown fuses must also have reached the chip file, not just the simulator's memory.
    std::vector<uint8_t> file = read_host_file(chip_file.string());
    ASSERT_EQ(file.size(), static_cast<size_t>(WORDS));
    EXPECT_EQ(file, chip());
    EXPECT_EQ(result().substr(0, 5), " OK !");
    EXPECT_EQ(screen_attr(43, 15), 0x3F);
    EXPECT_EQ(screen_text(42, 14, 19), "Programming now... ");
    EXPECT_EQ(screen_attr(42, 14), 0x3F);
    EXPECT_EQ(screen_text(72, 9, 7), " 001FF ");
    // A finished program run leaves 8 in the status register. A read, a failed verify and a
    // program run cut short by the buffer's end write a single 0.
    EXPECT_EQ(sim().reg(REG_STATUS), 8);
    EXPECT_EQ(console.bells, 1);
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));   // socket down again
    EXPECT_EQ(sim().vcc_rail(), 0.0);
    EXPECT_EQ(buffer_file_open(), false);
    if (file_backed()) {
        EXPECT_EQ(contents(), buf);   // program only reads the file
    }
}

TEST_P(DeviceRunTest, ReadGivesTheChipsWordsAndChecksum) {
    struct Case {
        const char* name;
        bool empty_socket;
        std::vector<uint8_t> chip;
    };
    std::vector<uint8_t> guarded = pattern(3);
    for (int a = 0; a < WORDS; a += 5) guarded[a] |= 0xF0;   // guard bits never show in a read
    const Case cases[] = {
        {"empty socket", true, {}},
        {"blank chip", false, std::vector<uint8_t>(WORDS, 0)},
        {"pattern", false, guarded},
    };
    for (const Case& c : cases) {
        if (c.empty_socket)
            use_empty_socket();
        else
            set_chip(c.chip);
        // The old bytes are above 0x0F, so a byte the read did not replace cannot pass for a chip
        // word.
        if (file_backed()) write_host_file(backing(), std::vector<uint8_t>(700, 0x55));   // cut to the range
        console_reset();
        console.bells = 0;
        // Port log and bell count add up across cases; without clearing them the exact counts
        // below would include earlier runs.
        ports().clear();
        run_once(device_read);
        // An empty socket reads as all four data bits high.
        std::vector<uint8_t> expect(WORDS, 0x0F);
        if (!c.empty_socket)
            for (int a = 0; a < WORDS; ++a) expect[a] = c.chip[a] & 0x0F;
        unsigned sum = 0;
        for (uint8_t b : expect) sum += b;
        EXPECT_EQ(contents(), expect) << c.name;
        EXPECT_EQ(g_buffer.checksum, sum & 0xFFFF) << c.name;
        EXPECT_EQ(screen_text(42, 8, 25), checksum_line(sum & 0xFFFF)) << c.name;
        EXPECT_EQ(screen_attr(63, 8), 0x1F) << c.name;
        EXPECT_EQ(result().substr(0, 5), " OK !") << c.name;
        EXPECT_EQ(screen_text(42, 14, 15), "Reading now... ") << c.name;
        EXPECT_EQ(screen_text(72, 9, 7), " 001FF ") << c.name;
        EXPECT_EQ(console.bells, 1) << c.name;
        EXPECT_EQ(ports().writes_to(REG_STATUS), std::vector<uint8_t>{0}) << c.name;   // never 8
    }
    // Checks the helper against a literal: the empty socket's sum is 512 * 15 = 7680 = 0x1E00.
    EXPECT_EQ(checksum_line(0x1E00), "       Check Sum  :  1E00");
}

// Verify stops at the first difference; later ones are not compared.
TEST_P(DeviceRunTest, VerifyStopsAtTheFirstDifference) {
    struct Case {
        int address;
        uint8_t chip_word, buffer_byte;
        // On an early stop the counter shows the address rounded down to a multiple of 16, while
        // the error text gives it exactly: 0x023 shows as 00020 and 00023.
        const char* counter;
        const char* error;
    };
    const Case cases[] = {
        {0x023, 5, 6, " 00020 ", " VERIFY ERROR ! at 00023"},
        {0x100, 0xA, 0x1A, " 00100 ", " VERIFY ERROR ! at 00100"},   // the high bits count
        {0x000, 0x0, 0x80, " 00000 ", " VERIFY ERROR ! at 00000"},
        {0x1FF, 0x3, 0x0B, " 001F0 ", " VERIFY ERROR ! at 001FF"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> words = pattern(1);
        words[c.address] = c.chip_word;
        set_chip(words);
        std::vector<uint8_t> buf = words;
        buf[c.address] = c.buffer_byte;
        // 0x1F5 lies behind the tested address in every case but 0x1FF; there it would come first
        // and become the reported difference.
        if (c.address < 0x1F0) buf[0x1F5] ^= 1;   // a later difference is never reached
        fill(buf);
        console_reset();
        console.bells = 0;
        ports().clear();
        const uint64_t t0 = clock_now_us();
        run_once(device_verify);
        EXPECT_EQ(result(), c.error) << c.address;
        EXPECT_EQ(screen_attr(43, 15), 0x4F) << c.address;
        EXPECT_EQ(screen_text(72, 9, 7), c.counter) << c.address;
        EXPECT_EQ(screen_text(42, 14, 17), "Verifying now... ") << c.address;
        EXPECT_EQ(screen_attr(42, 14), 0x3F) << c.address;
        EXPECT_EQ(console.bells, 3) << c.address;
        EXPECT_EQ(ports().writes_to(REG_STATUS), std::vector<uint8_t>{0}) << c.address;
        // It stopped there: one 30 ms read per address compared, plus power up and down.
        EXPECT_LT(clock_now_us() - t0, (c.address + 1) * 30000u + 400000u + 700000u) << c.address;
    }
}

TEST_P(DeviceRunTest, ChipWhoseFusesWillNotBlowFailsVerifyAfterProgramming) {
    std::vector<uint8_t> words(WORDS, 0);
    // The high four bits of a chip byte mark fuses that refuse to blow, bit 4 standing for bit 0,
    // so 0x20 blocks bit 1.
    words[0x055] = 0x20;   // bit 1 will not blow at 0x055
    words[0x0C0] = 0x10;   // nor bit 0 at 0x0C0
    set_chip(words);
    std::vector<uint8_t> buf(WORDS, 0x02);
    buf[0x0C0] = 0x01;
    fill(buf);
    run_once(device_program);
    EXPECT_EQ(result().substr(0, 5), " OK !");   // nothing is read back while programming
    EXPECT_EQ(sim().chip_byte(0x055), 0x20);
    EXPECT_EQ(sim().chip_byte(0x054), 0x02);
    console.bells = 0;
    run_once(device_verify);
    // At 0x055 the chip still gives 0 where the buffer holds 2. The second bad word at 0x0C0 is
    // not reported because verify has already stopped.
    EXPECT_EQ(result(), " VERIFY ERROR ! at 00055");
    EXPECT_EQ(screen_text(72, 9, 7), " 00050 ");
}

TEST_P(DeviceRunTest, ProgramThenReadBackInASecondSession) {
    const std::vector<uint8_t> buf = pattern(5);
    fill(buf);
    run_once(device_program);
    // A new session: every subsystem fresh, a new simulated PC on the same chip file.
    reset_layer_state();
    console_reset();
    install_sim(SimOptions{});
    // The limit has to be set again after the reset and before the buffer is sized, or the second
    // session would not have the backing under test.
    if (file_backed()) far_set_limit(0);
    buffer_resize(selected_type().word_count);
    run_once(device_read);
    EXPECT_EQ(contents(), buf);
}

INSTANTIATE_TEST_SUITE_P(Backing, DeviceRunTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileBacked" : "MemoryBacked"; });

// Runs that only a file-backed buffer can have: a backing file shorter than the range.
class ShortBackingFileTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        far_set_limit(0);
        buffer_resize(selected_type().word_count);
    }
};

TEST_F(ShortBackingFileTest, ProgramStopsWhereTheFileEndsAndDrivesNothingThere) {
    // The file holds bytes for 0x00 to 0x42, so 0x43 is the first address without one. That word
    // and all later ones must stay blank.
    write_host_file(host(BACKING_FILE), std::vector<uint8_t>(0x43, 0x0F));
    console.keys({'y'});
    // A file that ends early brings the run back to the prompt (-1), unlike one that cannot be
    // opened, which makes the operation return.
    EXPECT_EQ(run_until_script_ends([] { device_program(); }), -1);
    for (int a = 0; a < WORDS; ++a) ASSERT_EQ(sim().chip_byte(a), a < 0x43 ? 0x0F : 0x00) << a;
    EXPECT_EQ(screen_text(42, 15, 24), " BUFFER ENDS ! at 00043 ");
    EXPECT_EQ(screen_attr(43, 15), 0x4F);
    EXPECT_EQ(screen_text(72, 9, 7), " 00040 ");
    EXPECT_EQ(console.bells, 3);
    EXPECT_EQ(ports().writes_to(REG_STATUS), std::vector<uint8_t>{0});
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
    EXPECT_FALSE(sim().pin_switched(28, PIN_VPP));
    EXPECT_EQ(sim().vpp_rail(), 0.0);
    EXPECT_TRUE(sim().faults().empty());
}

TEST_F(ShortBackingFileTest, EmptyBackingFileProgramsNothing) {
    // An empty file still opens, so the run reports the buffer's end at word 0 and not an open
    // error.
    write_host_file(host(BACKING_FILE), {});
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_program(); }), -1);
    EXPECT_EQ(screen_text(42, 15, 24), " BUFFER ENDS ! at 00000 ");
    EXPECT_TRUE(sim().fuses_blown().empty());
}

TEST_F(ShortBackingFileTest, VerifyCountsTheFirstMissingByteAsADifference) {
    write_host_file(host(BACKING_FILE), std::vector<uint8_t>(0x40, 0));   // matches the blank chip
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_verify(); }), -1);
    // Verify has no text of its own for a short file: the missing byte at 0x40 is reported like
    // any other mismatch.
    EXPECT_EQ(screen_text(42, 15, 24), " VERIFY ERROR ! at 00040");
    EXPECT_EQ(screen_text(72, 9, 7), " 00040 ");
    EXPECT_EQ(ports().writes_to(REG_STATUS), std::vector<uint8_t>{0});
}

TEST_F(ShortBackingFileTest, ReadCreatesTheMissingFileWithExactlyTheRange) {
    ASSERT_FALSE(std::filesystem::exists(host(BACKING_FILE)));
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_read(); }), -1);
    EXPECT_EQ(read_host_file(host(BACKING_FILE)), std::vector<uint8_t>(WORDS, 0));
    EXPECT_EQ(screen_text(42, 15, 5), " OK !");
}

// The pulse train for one bit, register by register, and its waits.
class PulseTrainTest : public BpromTest {};

TEST_F(PulseTrainTest, OneBitRegisterSequenceAndTiming) {
    buffer_resize(selected_type().word_count);
    socket_power(selected_type(), 1);
    socket_set_address(selected_type(), 0x1FF);   // the address lines already stand: only data and pins move
    ports().clear();
    con_textattr(0xAF);
    const uint64_t t0 = clock_now_us();
    program_nibble(0x1FF, 0x01);
    const uint64_t took = clock_now_us() - t0;
    const std::vector<std::string> expect = {
        // address and data: D0 (pin 24) low, D1-D3 high
        "w EA 00", "w F2 00", "w E2 7F", "w E2 7F", "w E2 7F", "w E2 7F",
        "w E3 FF", "w EB 00", "w F3 00", "w F5 00", "w ED 80",   // pin 28 on the supply rail
        "w E3 FF",                                               // enable high
        "w E3 FF", "w F3 00", "w F5 00", "w ED 00", "w EB 08",   // pin 28 to the programming rail
        "w EB 08", "w F3 00", "w E3 FE",                         // enable low
        "w E3 FF",                                               // enable high
        "w EB 00",                                               // off the programming rail
        "w E3 FF", "w EB 00", "w F3 00", "w F5 00", "w ED 80",   // back on the supply rail
        "w EB 00", "w F3 00", "w E3 FE",                         // enable low
        "w ED 00",                                               // supply pin disconnected
    };
    EXPECT_EQ(ports().registers(), expect);
    ASSERT_EQ(sim().fuses_blown().size(), 1u);
    EXPECT_EQ(sim().fuses_blown()[0].address, 0x1FF);
    EXPECT_EQ(sim().fuses_blown()[0].bit, 0);
    // Four times 14 ms, and one train of 5 ms in delay_ms and 2040 us in delay_us.
    EXPECT_GE(took, 56000u + 7040u);
    EXPECT_LT(took, 56000u + 7040u + 1500u);
    socket_power(selected_type(), 0);
    EXPECT_TRUE(sim().faults().empty());
}

TEST_F(PulseTrainTest, NibbleBitsAndProgressLines) {
    struct Case {
        uint8_t data;
        std::vector<int> bits;
        const char* val;
        const char* v;
    } cases[] = {
        {0x00, {}, "val:       0  ", "v:         0 "},
        {0xF5, {0, 2}, "val:       245", "v:         0 "},
        {0x0F, {0, 1, 2, 3}, "val:       15 ", "v:         8 "},
        {0x88, {3}, "val:       136", "v:         8 "},
    };
    buffer_resize(selected_type().word_count);
    int address = 0x010;
    for (const Case& c : cases) {
        set_chip(std::vector<uint8_t>(WORDS, 0));
        socket_power(selected_type(), 1);
        socket_set_address(selected_type(), static_cast<uint32_t>(address));   // so that only data lines move below
        console_reset();
        con_textattr(0xAF);
        ports().clear();
        const uint64_t t0 = clock_now_us();
        program_nibble(static_cast<uint32_t>(address), c.data);
        const uint64_t took = clock_now_us() - t0;
        std::vector<int> bits;
        for (const SimFuse& f : sim().fuses_blown()) {
            EXPECT_EQ(f.address, address);
            bits.push_back(f.bit);
        }
        EXPECT_EQ(bits, c.bits) << int(c.data);
        EXPECT_EQ(screen_text(63, 2, 14), c.val) << int(c.data);
        EXPECT_EQ(screen_text(63, 3, 13), c.v) << int(c.data);
        EXPECT_EQ(screen_attr(63, 2), 0xAF);
        if (c.bits.empty()) {
            EXPECT_TRUE(ports().registers().empty());   // no socket line changes
            EXPECT_EQ(took, 56000u);
        }
        // Every train sets address and data itself: as many D0 writes as trains.
        size_t d0_writes = 0;
        for (const std::string& r : ports().registers())
            if (r.rfind("w E2 ", 0) == 0) ++d0_writes;
        EXPECT_EQ(d0_writes, 4 * c.bits.size()) << int(c.data);
        socket_power(selected_type(), 0);
        address += 0x21;
    }
    EXPECT_TRUE(sim().faults().empty());
}

// Whole runs take what their waits add up to, no more than a little over.
TEST_F(PulseTrainTest, WholeRunsInVirtualTime) {
    buffer_resize(selected_type().word_count);
    struct Case {
        const char* name;
        void (*op)();
        uint8_t fill;
        uint64_t least_us;
    } cases[] = {
        {"read", device_read, 0, WORDS * READ_US + 2 * POWER_US},
        {"program 00", device_program, 0x00, WORDS * 4 * selected_type().rest_ms * 1000u + 2 * POWER_US},
        {"program 0F", device_program, 0x0F,
         WORDS * 4 * (selected_type().rest_ms * 1000u + train_waits_us(selected_type().train)) + 2 * POWER_US},
    };
    for (const Case& c : cases) {
        set_chip(std::vector<uint8_t>(WORDS, 0));
        for (int a = 0; a < WORDS; ++a) buffer_put(static_cast<uint32_t>(a), c.fill);
        console.keys({'y'});
        const uint64_t t0 = clock_now_us();
        EXPECT_EQ(run_until_script_ends(c.op), -1);
        const uint64_t took = clock_now_us() - t0;
        EXPECT_GE(took, c.least_us) << c.name;
        EXPECT_LT(took, c.least_us + c.least_us / 50) << c.name;
    }
}

TEST_F(ShortBackingFileTest, ReadThatCannotStoreItsBytesIsNoSuccess) {
    // The backing file on a disk that is full after a few of its bytes: the writes fail, at the
    // latest on close.
    console.keys({'y'});
    {
        const FileSizeLimit full(0x40);
        ASSERT_TRUE(full.in_force());
        EXPECT_EQ(run_until_script_ends([] { device_read(); }), -1);
    }
    EXPECT_EQ(screen_text(42, 15, 18), "File write error !");
    EXPECT_EQ(screen_attr(42, 15), 0x4F);
    EXPECT_EQ(console.bells, 3);
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
}
