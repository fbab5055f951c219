// The dump line format and the stoppable dump of a range.
#include "edit/buffer_display.h"

#include "edit_fixture.h"
#include "platform/console/console.h"
#include "platform/pc/clock.h"

class BufferDisplayTest : public EditBackingTest {
protected:
    void SetUp() override {
        EditBackingTest::SetUp();
        con_textattr(0x3F);
        con_clrscr();
    }
    // The display reaches a file-backed buffer through the monitor's open file.
    void open_buffer(const std::vector<uint8_t>& bytes, uint32_t size) {
        make_buffer(size, backing, bytes);
        if (backing == Backing::file && !buffer_open(BufferAccess::random)) ADD_FAILURE() << "backing file";
    }
    void open_buffer(const std::vector<uint8_t>& bytes) { open_buffer(bytes, static_cast<uint32_t>(bytes.size())); }
};

TEST_P(BufferDisplayTest, LineFormat) {
    std::vector<uint8_t> bytes(0x200, 0);
    for (int i = 0; i < 16; ++i) bytes[0x100 + i] = static_cast<uint8_t>(i);
    const uint8_t chars[16] = {0x20, 0x7E, 0x7F, 0xFF, 'A', 'z', '0', 0x1F, 0x80, '%', 's', 0x0D, 0x0A, 0x07, '.', '~'};
    std::copy(chars, chars + 16, bytes.begin() + 0x10);
    open_buffer(bytes);

    dump_line(0x100);
    dump_line(0x10);
    EXPECT_EQ(screen_row(1).substr(0, 73),
              "00100  00 01 02 03 04 05 06 07 --08 09 0A 0B 0C 0D 0E 0F ................");
    EXPECT_EQ(screen_row(2).substr(0, 73),
              "00010  20 7E 7F FF 41 7A 30 1F --80 25 73 0D 0A 07 2E 7E  ~..Az0..%s....~");
    EXPECT_EQ(screen_attr(73, 2), 0x3F);
    // CR LF after each line: the cursor stands at the start of the next row.
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(console.bells, 0);   // a BEL byte is shown as a dot, never sent
}

TEST_P(BufferDisplayTest, BytesPastTheBufferShowAsBlanks) {
    // 0x1F8 bytes: the last line holds eight.
    std::vector<uint8_t> bytes(0x1F8, 0x41);
    open_buffer(bytes);
    dump_line(0x1F0);
    dump_line(0x200);
    // Held bytes keep their columns; the missing ones are blank in both columns.
    EXPECT_EQ(screen_text(1, 1, 33), "001F0  41 41 41 41 41 41 41 41 --");
    EXPECT_EQ(screen_text(34, 1, 24), std::string(24, ' '));
    EXPECT_EQ(screen_text(58, 1, 16), "AAAAAAAA        ");
    EXPECT_EQ(screen_text(1, 2, 73), "00200  " + std::string(24, ' ') + "--" + std::string(40, ' '));
    EXPECT_EQ(cursor_row(), 3);
}

TEST_P(BufferDisplayTest, ShortBackingFileShowsOnlyWhatItHolds) {
    // A file-backed buffer whose file is shorter than the buffer; memory-backed the block is
    // simply shorter in content (zeros).
    open_buffer(std::vector<uint8_t>(0x104, 0x42), 0x200);
    dump_line(0x100);
    if (backing == Backing::file)
        EXPECT_EQ(screen_text(1, 1, 73), "00100  42 42 42 42" + std::string(13, ' ') + "--" + std::string(24, ' ') + "BBBB" +
                                             std::string(12, ' '));
    else
        EXPECT_EQ(trimmed_row(1), "00100  42 42 42 42 00 00 00 00 --00 00 00 00 00 00 00 00 BBBB............");
}

TEST_P(BufferDisplayTest, RangeLinesAndWhereStartIsLeft) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    struct Case {
        uint32_t start, end;
        int lines;
        uint32_t start_after;
    } cases[] = {
        {0x00, 0x7F, 8, 0x80},
        {0x100, 0x105, 1, 0x110},
        {0x100, 0x0FF, 0, 0x100},     // end below start: only the header
        {0x1C0, 0x2FF, 4, 0x200},     // lines wholly past the buffer are not shown
        {0x200, 0x27F, 0, 0x200},
        {0x1F0, 0xFFFFFFFE, 1, 0x200},
    };
    for (const auto& c : cases) {
        con_clrscr();
        const uint64_t t0 = clock_now_us();
        uint32_t start = c.start;
        dump_range(start, c.end);
        EXPECT_EQ(start, c.start_after) << std::hex << c.start;
        EXPECT_GE(clock_now_us() - t0, 500'000u);
        EXPECT_EQ(trimmed_row(1), "Press <ESC> to terminate display");
        EXPECT_EQ(trimmed_row(2), "");
        for (int i = 0; i < c.lines; ++i) {
            char offset[8];
            std::snprintf(offset, sizeof offset, "%05X", c.start + 16 * i);
            EXPECT_EQ(screen_text(1, 3 + i, 5), offset);
        }
        EXPECT_EQ(trimmed_row(3 + c.lines), "");
        EXPECT_EQ(cursor_row(), 3 + c.lines);
    }
}

TEST_P(BufferDisplayTest, EscBetweenLinesStopsOtherKeysAreDropped) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    // One key is found before each line: a letter, an extended key (two codes), a letter, Esc.
    console.keys({'x', key::EXTENDED, key::UP, 'y', key::ESC, 'z'});
    uint32_t start = 0;
    dump_range(start, 0x7F);
    EXPECT_EQ(start, 0x30u);
    EXPECT_EQ(screen_text(1, 5, 5), "00020");
    EXPECT_EQ(trimmed_row(6), "");
    EXPECT_EQ(console.keys_left(), 1u);   // Esc ended it; the key after it is not read
}

TEST_P(BufferDisplayTest, EscDuringTheWaitStopsBeforeAnyLine) {
    open_buffer(std::vector<uint8_t>(0x200, 0));
    console.keys({key::ESC});
    uint32_t start = 0x40;
    dump_range(start, 0x7F);
    EXPECT_EQ(start, 0x40u);
    EXPECT_EQ(trimmed_row(3), "");
}

INSTANTIATE_TEST_SUITE_P(Backing, BufferDisplayTest, ::testing::Values(Backing::memory, Backing::file), backing_name);
