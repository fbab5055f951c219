// The file writers against the project's own readers: whatever is written reads back as the
// same bytes at the same addresses, in the record shapes the formats prescribe.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "buffer/file_readers.h"
#include "buffer/file_writers.h"
#include "support/record_text.h"

namespace {

// Every byte a reader delivers, by address; a byte given twice is a fault here.
class Collect : public RecordSink {
public:
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        // emplace keeps the value already stored for an address, so a repeated byte raises twice
        // without hiding the first one.
        for (uint32_t i = 0; i < count; ++i)
            if (!bytes_.emplace(address + i, bytes[i]).second) ++twice;
        return true;
    }
    std::map<uint64_t, uint8_t> bytes_;
    int twice = 0;
};

// The factor 37 is odd, so the values (11, 48, 85, ...) run through 256 different bytes before
// they repeat. Data shifted by less than 256 bytes therefore shows up as wrong values.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

}  // namespace

TEST(FileWriters, EveryFormatReadsBackAsTheSameBytesAtTheSameAddresses) {
    const struct {
        FileFormat format;
        size_t count;
        uint32_t address;
    } cases[] = {
        {FileFormat::intel, 512, 0},          {FileFormat::intel, 1, 0},
        {FileFormat::intel, 37, 0xFFF5},      // across a 64 KiB segment: a base record in the middle
        {FileFormat::intel, 512, 0x12345678}, {FileFormat::intel, 512, 0xFFFFFE00},
        {FileFormat::motorola, 512, 0},       {FileFormat::motorola, 17, 0xFFF8},   // S2 from here on
        {FileFormat::motorola, 512, 0xFFFE00}, {FileFormat::motorola, 512, 0xFFFFFE00},
    };
    // The addresses sit on limits: 37 bytes at 0xFFF5 put 11 below 0x10000 and 26 above it, 512 at
    // 0xFFFE00 end on the last 24-bit address, and 512 at 0xFFFFFE00 end on 0xFFFFFFFF.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " " + std::to_string(c.count) + " at " +
                     std::to_string(c.address));
        const auto bytes = pattern(c.count);
        const std::string text = file_text(c.format, bytes.data(), bytes.size(), c.address);
        Collect sink;
        const RecordsOutcome r = records_read(c.format, text, sink);
        EXPECT_EQ(r.bad_line, 0) << record_problem_text(r.problem) << "\n" << text;
        EXPECT_EQ(sink.twice, 0);
        // The size has to be settled before the loop, because operator[] would insert a zero for a
        // missing address. With equal counts and matching addresses no stray byte can remain.
        ASSERT_EQ(sink.bytes_.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(sink.bytes_[c.address + i], bytes[i]) << i;
    }
}

TEST(FileWriters, BinaryIsTheBytesThemselves) {
    const auto bytes = pattern(512);
    const std::string text = file_text(FileFormat::binary, bytes.data(), bytes.size(), 0);
    EXPECT_EQ(text, std::string(bytes.begin(), bytes.end()));
}

TEST(FileWriters, IntelRecordsAreSixteenBytesThenTheEndRecord) {
    const auto bytes = pattern(512);
    const auto lines = lines_of(file_text(FileFormat::intel, bytes.data(), bytes.size(), 0));
    ASSERT_EQ(lines.size(), 33u);
    for (size_t i = 0; i < 32; ++i) {
        // A colon, then two hex digits for each of 21 bytes, makes 43 characters.
        EXPECT_EQ(lines[i].size(), 1 + 2 * (1 + 2 + 1 + 16 + 1)) << lines[i];
        char head[16];
        std::snprintf(head, sizeof head, ":10%04X00", static_cast<unsigned>(16 * i));
        EXPECT_EQ(lines[i].substr(0, 9), head);
    }
    EXPECT_EQ(lines[32], ":00000001FF");
    // Above 64 KiB a linear base record comes first.
    const auto high = lines_of(file_text(FileFormat::intel, bytes.data(), 16, 0x12340000));
    ASSERT_EQ(high.size(), 3u);
    // The checksum is the two's complement of the byte sum: 02 + 00 + 00 + 04 + 12 + 34 = 4C, and
    // 100 - 4C = B4 in hex.
    EXPECT_EQ(high[0], ":020000041234B4");
}

TEST(FileWriters, MotorolaHasAHeaderSixteenByteRecordsACountAndTheMatchingEnd) {
    const auto bytes = pattern(512);
    const auto lines = lines_of(file_text(FileFormat::motorola, bytes.data(), bytes.size(), 0));
    ASSERT_EQ(lines.size(), 1 + 32 + 1 + 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "S0");
    for (size_t i = 1; i <= 32; ++i) {
        // The count 0x13 is 19: two address bytes, 16 data bytes and the checksum.
        EXPECT_EQ(lines[i].substr(0, 4), "S113") << lines[i];
        EXPECT_EQ(lines[i].size(), 2 + 2 * (1 + 2 + 16 + 1)) << lines[i];
    }
    // The checksum here is the ones' complement: 03 + 00 + 20 = 23 gives DC.
    EXPECT_EQ(lines[33], "S5030020DC");   // 32 data records
    EXPECT_EQ(lines[34], "S9030000FC");
    const struct {
        uint32_t address;
        const char *data, *end;
    } widths[] = {{0xFFFE00, "S2", "S8"}, {0x1000000, "S3", "S7"}};
    // The first block ends at 0xFFFFFF and still fits three address bytes, while 0x1000000 needs
    // four. Element 1 is the first data record, after the header.
    for (const auto& w : widths) {
        const auto l = lines_of(file_text(FileFormat::motorola, bytes.data(), bytes.size(), w.address));
        EXPECT_EQ(l[1].substr(0, 2), w.data);
        EXPECT_EQ(l.back().substr(0, 2), w.end);
    }
}
