#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <numeric>

#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "buffer_fixture.h"
#include "support/file_size_limit.h"
#include "support/hexfile_oracle.h"
#include "support/record_text.h"

namespace {
class ReadersTest : public BufferTest {};

int32_t load(const HexOracle& o) {
    const std::string p = dos_path_of(o.file);
    return o.motorola ? load_motorola_s(p.c_str(), 0) : load_intel_hex(p.c_str(), 0);
}

uint16_t sum_of(const std::vector<uint8_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
    uint16_t s = 0;
    for (size_t i = from; i < v.size() && i < to; ++i) s = static_cast<uint16_t>(s + v[i]);
    return s;
}

std::vector<uint8_t> ramp(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
}  // namespace

// Every real file of the shared set, into the 512-byte buffer of the device, memory- and
// file-backed: the bytes the file gives in 0x000-0x1FF land at their addresses, all others
// stay as they were, and the checksum counts every byte stored.
TEST_F(ReadersTest, RealFilesMatchTheirOraclesInThe512ByteBuffer) {
    SKIP_WITHOUT_HEXFILES();
    const auto oracles = hex_oracles();
    ASSERT_GE(oracles.size(), 40u);
    for (bool memory_backed : {true, false})
        for (const HexOracle& o : oracles) {
            SCOPED_TRACE(o.file.string() + (memory_backed ? " memory" : " file"));
            make_buffer(512, memory_backed ? Backing::memory : Backing::file, filled(512));
            const int32_t end = load(o);
            const auto image = read_all(o.file.string() + ".first512.bin");
            const auto buf = buffer_bytes();
            ASSERT_EQ(image.size(), 512u);
            ASSERT_EQ(buf.size(), 512u);
            std::vector<bool> present(512, false);
            uint16_t sum = 0;
            for (auto [lo, hi] : o.first512)
                for (uint32_t a = lo; a <= hi; ++a) {
                    present[a] = true;
                    sum = static_cast<uint16_t>(sum + image[a]);
                }
            for (auto [a, old] : o.overwritten)
                if (a < 512) sum = static_cast<uint16_t>(sum + old);
            int wrong = 0;
            for (uint32_t a = 0; a < 512; ++a)
                if (buf[a] != (present[a] ? image[a] : FILL)) ++wrong;
            EXPECT_EQ(wrong, 0);
            if (o.first512.empty()) {
                EXPECT_EQ(end, -1);
                EXPECT_EQ(g_load_result.error, LoadError::nothing_to_load);
            } else {
                EXPECT_EQ(g_load_result.error, LoadError::none);
                EXPECT_EQ(g_buffer.checksum, sum);
                const uint32_t last = o.whole.back().second;
                if (last < 512) {
                    EXPECT_EQ(end, static_cast<int32_t>(last));
                }
            }
        }
}

// The same files into a buffer large enough for all their data: extended segment and linear
// bases, 24- and 32-bit S-record addresses, records going back to lower addresses.
TEST_F(ReadersTest, RealFilesMatchTheirWholeImagesInABufferThatHoldsThem) {
    SKIP_WITHOUT_HEXFILES();
    int checked = 0;
    for (const HexOracle& o : hex_oracles()) {
        if (!o.has_span) continue;
        SCOPED_TRACE(o.file.string());
        const auto span = read_all(o.file.string() + ".span.bin");
        const uint32_t size = o.span_low + static_cast<uint32_t>(span.size());
        make_buffer(size, Backing::memory, filled(size));
        const int32_t end = load(o);
        const auto buf = buffer_bytes();
        std::vector<bool> present(size, false);
        uint16_t sum = 0;
        for (auto [lo, hi] : o.whole)
            for (uint32_t a = lo; a <= hi; ++a) {
                present[a] = true;
                sum = static_cast<uint16_t>(sum + span[a - o.span_low]);
            }
        for (auto [a, old] : o.overwritten) sum = static_cast<uint16_t>(sum + old);
        int wrong = 0;
        for (uint32_t a = 0; a < size; ++a)
            if (buf[a] != (present[a] ? span[a - o.span_low] : FILL)) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(g_load_result.error, LoadError::none);
        EXPECT_EQ(g_buffer.checksum, sum);
        EXPECT_EQ(end, static_cast<int32_t>(size - 1));
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

TEST_F(ReadersTest, BinaryLoadsFromItsAddressUpToTheBufferEnd) {
    struct Case {
        size_t file_size;
        uint32_t start;
        int32_t end;
        uint32_t stored;
    } cases[] = {
        {600, 0, 0x1FF, 512},   // the rest of the file is dropped
        {600, 0x100, 0x1FF, 256},
        {16, 0x10, 0x1F, 16},
        {1, 0x1FF, 0x1FF, 1},
        {0, 0, -1, 0},          // empty: nothing to load, as for a file that cannot be opened
        {0, 0x100, -1, 0},
        {16, 0x200, -1, 0},     // starts at the buffer's end
        {16, 0xFFFFFFFF, -1, 0},  // "-1" typed as the address
    };
    for (bool memory_backed : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.file_size << " bytes at " << c.start << (memory_backed ? " memory" : " file"));
            make_buffer(512, memory_backed ? Backing::memory : Backing::file, filled(512));
            const auto content = ramp(c.file_size, 7);
            const std::string p = make_file("IMAGE.BIN", std::string(content.begin(), content.end()));
            EXPECT_EQ(load_binary(p.c_str(), c.start), c.end);
            EXPECT_EQ(g_load_result.bytes_stored, c.stored);
            EXPECT_EQ(g_load_result.error, c.stored ? LoadError::none : LoadError::nothing_to_load);
            const auto buf = buffer_bytes();
            ASSERT_EQ(buf.size(), 512u);
            uint16_t sum = 0;
            for (uint32_t a = 0; a < 512; ++a) {
                const bool loaded = a >= c.start && a - c.start < c.stored;
                ASSERT_EQ(buf[a], loaded ? content[a - c.start] : FILL) << "address " << a;
                if (loaded) sum = static_cast<uint16_t>(sum + buf[a]);
            }
            EXPECT_EQ(g_buffer.checksum, sum);
        }
}

// No backing file yet: the loader creates it and the byte of address N stands at position N.
TEST_F(ReadersTest, FileBackedLoadCreatesTheBackingFileByteNAtPositionN) {
    make_buffer_without_backing_file(512);
    const auto content = ramp(256, 1);
    const std::string p = make_file("IMAGE.BIN", std::string(content.begin(), content.end()));
    EXPECT_EQ(load_binary(p.c_str(), 0x100), 0x1FF);
    const auto file = read_host_file(backing_host());
    ASSERT_EQ(file.size(), 512u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), file.begin() + 0x100));
    EXPECT_EQ(g_buffer.checksum, sum_of(content));
}

TEST_F(ReadersTest, HexByteReadsBothCasesAndNeverPastTheLine) {
    const char text[] = "aF3c7Z1";
    HexLine line{text, 7};
    EXPECT_EQ(hex_byte(line), 0xAF);
    EXPECT_EQ(hex_byte(line), 0x3C);
    EXPECT_FALSE(line.bad);
    hex_byte(line);   // "7Z"
    EXPECT_TRUE(line.bad);
    HexLine short_line{text, 3};   // one digit left after the first byte
    EXPECT_EQ(hex_byte(short_line), 0xAF);
    EXPECT_EQ(hex_byte(short_line), 0);
    EXPECT_TRUE(short_line.bad);
    EXPECT_EQ(short_line.cursor, 3u);
    EXPECT_EQ(hex_byte(short_line), 0);   // a bad line stays bad and stays at its end
    EXPECT_EQ(short_line.cursor, 3u);
}

// A record that runs past the buffer's end stores what fits; its first address not stored
// is the highest end. Records after the end-of-file record are not read.
TEST_F(ReadersTest, IntelRecordAcrossTheBufferEndAndEndOfFileRecord) {
    make_buffer(512, Backing::memory, filled(512));
    const std::string p = make_file("X.HEX", ihex(0, 0x0000, ramp(4, 0x10)) + ihex(0, 0x01F8, ramp(16, 0x40)) +
                                                 ihex(1, 0, {}) + ihex(0, 0x0100, {0x99}));
    EXPECT_EQ(load_intel_hex(p.c_str(), 0), 0x1FF);
    const auto buf = buffer_bytes();
    EXPECT_EQ(buf[0x1F8], 0x40);
    EXPECT_EQ(buf[0x1FF], 0x47);
    EXPECT_EQ(buf[0x100], FILL);
    EXPECT_EQ(g_load_result.bytes_stored, 12u);
    EXPECT_EQ(g_buffer.checksum, sum_of(ramp(4, 0x10)) + sum_of(ramp(8, 0x40)));
}

TEST_F(ReadersTest, LongestValidRecordLoadsAndOneCharacterMoreIsBad) {
    make_buffer(512, Backing::memory, filled(512));
    std::string rec = ihex(0, 0, ramp(255));
    ASSERT_EQ(rec.size(), 522u);   // 521 characters and the line feed
    std::string p = make_file("MAX.HEX", rec + ihex(1, 0, {}));
    EXPECT_EQ(load_intel_hex(p.c_str(), 0), 254);
    EXPECT_EQ(g_buffer.checksum, sum_of(ramp(255)));
    rec.insert(rec.size() - 1, "0");
    p = make_file("MAX.HEX", rec + ihex(1, 0, {}));
    EXPECT_EQ(load_intel_hex(p.c_str(), 0), 0);
    EXPECT_EQ(g_load_result.error, LoadError::bad_record);
    EXPECT_EQ(g_load_result.line, 1);
}

TEST_F(ReadersTest, BadInputIsReportedWithItsLine) {
    const std::string good = ihex(0, 0, {1, 2, 3, 4});
    std::string bad_sum = ihex(0, 0x10, {5, 6});
    bad_sum[bad_sum.size() - 2] ^= 1;
    struct Case {
        const char* what;
        bool motorola;
        std::string content;
        int32_t result;
        LoadError error;
        long line;
    } cases[] = {
        {"bad checksum", false, good + bad_sum, 0, LoadError::bad_record, 2},
        {"short line", false, good + ":10000000010203\n", 0, LoadError::bad_record, 2},
        {"non-hex digit", false, "# comment\n" + good + ":0200100005G6E3\n", 0, LoadError::bad_record, 3},
        {"unknown type", false, ihex(6, 0, {}) + good, 0, LoadError::bad_record, 1},
        {"type 04 of one byte", false, ihex(4, 0, {1}) + good, 0, LoadError::bad_record, 1},
        {"NUL inside a record", false, good + std::string(":0100000\0" "00\n", 13), 0, LoadError::bad_record, 2},
        {"empty file", false, "", -1, LoadError::nothing_to_load, 0},
        {"only an end record", false, ihex(1, 0, {}), -1, LoadError::nothing_to_load, 0},
        {"binary garbage", false, std::string("\x80\xFF\x00\x13\n\xC3\xA9 garbage\n\n", 17), -1,
         LoadError::nothing_to_load, 0},
        {"10 MiB line of text", false, std::string(10 << 20, 'x'), -1, LoadError::nothing_to_load, 0},
        {"10 MiB record line", false, ":" + std::string(10 << 20, '0'), 0, LoadError::bad_record, 1},
        {"S4 record", true, "S1050000AABB95\nS4030000FC\n", 0, LoadError::bad_record, 2},
        {"S count below its address", true, "S10200FD\n", 0, LoadError::bad_record, 1},
        {"S bad checksum", true, "S1050000AABB96\n", 0, LoadError::bad_record, 1},
        {"S short line", true, "S1090000AABB\n", 0, LoadError::bad_record, 1},
        {"S type not a digit", true, "SX050000AABB95\n", 0, LoadError::bad_record, 1},
        {"S only a header", true, "S00600004844521B\n", -1, LoadError::nothing_to_load, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_buffer(512, Backing::memory, filled(512));
        const std::string p = make_file("BAD.HEX", c.content);
        EXPECT_EQ(c.motorola ? load_motorola_s(p.c_str(), 0) : load_intel_hex(p.c_str(), 0), c.result);
        EXPECT_EQ(g_load_result.error, c.error);
        EXPECT_EQ(g_load_result.line, c.line);
    }
}

// The records before a bad one stay loaded, and so do the bytes of a record whose only
// fault is its checksum; both count in the buffer checksum.
TEST_F(ReadersTest, BadChecksumKeepsWhatWasStored) {
    make_buffer(512, Backing::memory, filled(512));
    std::string bad = ihex(0, 0x10, {5, 6});
    bad[bad.size() - 2] ^= 1;
    const std::string p = make_file("X.HEX", ihex(0, 0, {1, 2}) + bad + ihex(0, 0x20, {9}));
    EXPECT_EQ(load_intel_hex(p.c_str(), 0), 0);
    const auto buf = buffer_bytes();
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[0x11], 6);
    EXPECT_EQ(buf[0x20], FILL);
    EXPECT_EQ(g_buffer.checksum, 1 + 2 + 5 + 6);
}

TEST_F(ReadersTest, FilesThatCannotBeOpened) {
    make_buffer(512, Backing::memory, filled(512));
    std::filesystem::create_directory(work / "FOLDER.HEX");
    for (const std::string& p : {dos_path_of(work / "FOLDER.HEX"), dos_path_of(work / "MISSING.HEX")}) {
        SCOPED_TRACE(p);
        g_buffer.checksum = 0x1234;
        EXPECT_EQ(load_intel_hex(p.c_str(), 0), -1);
        EXPECT_EQ(g_load_result.error, LoadError::cannot_open_file);
        EXPECT_EQ(g_buffer.checksum, 0);
        EXPECT_EQ(load_binary(p.c_str(), 0), -1);
        EXPECT_EQ(load_motorola_s(p.c_str(), 0), -1);
        EXPECT_EQ(g_load_result.error, LoadError::cannot_open_file);
    }
}

// As root a mode of 000 does not stop a read: the check runs with an unprivileged
// file-system user id, which drops the override for this thread until it is set back.
TEST_F(ReadersTest, FileWithoutReadPermission) {
    make_buffer(512, Backing::memory, filled(512));
    const std::string p = make_file("LOCKED.BIN", "abc");
    std::filesystem::permissions(work / "LOCKED.BIN", std::filesystem::perms::none);
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(work, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    const uid_t before = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if (geteuid() == 0) setfsuid(65534);
    FILE* probe = std::fopen((work / "LOCKED.BIN").c_str(), "rb");
    int32_t result = 0;
    if (!probe) result = load_binary(p.c_str(), 0);
    setfsuid(before);
    if (probe) {
        std::fclose(probe);
        GTEST_SKIP() << "the file stays readable here";
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_load_result.error, LoadError::cannot_open_file);
    EXPECT_EQ(buffer_bytes()[0], FILL);
}

// C:\BUFF.TMP taken by a folder: the file-backed buffer cannot be opened.
TEST_F(ReadersTest, BackingFileThatCannotBeOpened) {
    make_buffer_without_backing_file(512);
    std::filesystem::create_directory(backing_host());
    const std::string p = make_file("X.HEX", ihex(0, 0, {1, 2}));
    EXPECT_EQ(load_intel_hex(p.c_str(), 0), -1);
    EXPECT_EQ(g_load_result.error, LoadError::cannot_open_backing);
    EXPECT_EQ(load_binary(p.c_str(), 0), -1);
    EXPECT_EQ(g_load_result.error, LoadError::cannot_open_backing);
    EXPECT_EQ(g_buffer.checksum, 0);
}

// A file-size limit stands in for a full disk: the backing file takes the first bytes only.
TEST_F(ReadersTest, BackingFileWriteFailureIsNotASuccess) {
    make_buffer_without_backing_file(512);
    const auto content = ramp(512);
    const std::string p = make_file("IMAGE.BIN", std::string(content.begin(), content.end()));
    int32_t result;
    {
        FileSizeLimit small(100);
        result = load_binary(p.c_str(), 0);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_load_result.error, LoadError::backing_write_failed);
}

namespace {
// Every run a reader delivers, in order.
class Runs : public RecordSink {
public:
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        got.emplace_back(address, std::vector<uint8_t>(bytes, bytes + count));
        return true;
    }
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> got;
};

// Binary runs may come cut at other places: the bytes at their addresses.
std::map<uint64_t, uint8_t> bytes_of(const Runs& r) {
    std::map<uint64_t, uint8_t> m;
    for (const auto& [address, bytes] : r.got)
        for (size_t i = 0; i < bytes.size(); ++i) m[address + i] = bytes[i];
    return m;
}
}  // namespace

// A byte-order mark before the first record is no part of it: the load screen's readers and the
// reading from memory both take the record. Only at the start of the file.
TEST_F(ReadersTest, AByteOrderMarkBeforeTheFirstRecordIsSkipped) {
    const std::string bom = UTF8_BOM;
    const struct {
        const char* what;
        bool motorola;
        std::string content;
        int32_t result;
        long bad_line;
    } cases[] = {
        {"Intel HEX", false, bom + ihex(0, 0x10, {1, 2, 3}) + ihex(1, 0, {}), 0x12, 0},
        {"Intel HEX with CR LF", false, bom + ":03001000010203E7\r\n:00000001FF\r\n", 0x12, 0},
        {"Motorola S", true, bom + "S1060010010203E3\nS9030000FC\n", 0x12, 0},
        {"a mark and a bad record", false, bom + ":0300100001020399\n", 0, 1},
        {"a mark on the second line", false, ihex(0, 0, {7}) + bom + ihex(0, 0x10, {1}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_buffer(512, Backing::memory, filled(512));
        const std::string p = make_file("BOM.HEX", c.content);
        const int32_t end = c.motorola ? load_motorola_s(p.c_str(), 0) : load_intel_hex(p.c_str(), 0);
        EXPECT_EQ(g_load_result.line, c.bad_line);
        Runs memory;
        const RecordsOutcome r = records_read(c.motorola ? FileFormat::motorola : FileFormat::intel, c.content, memory);
        EXPECT_EQ(r.bad_line, c.bad_line);
        if (std::string(c.what) == "a mark on the second line") {
            // The second line begins with the mark's bytes, not with a record mark: skipped.
            EXPECT_EQ(end, 0);
            EXPECT_EQ(memory.got.size(), 1u);
            EXPECT_EQ(buffer_bytes()[0x10], FILL);
            continue;
        }
        if (c.bad_line) continue;
        EXPECT_EQ(end, c.result);
        const auto buf = buffer_bytes();
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 0x10, buf.begin() + 0x13), (std::vector<uint8_t>{1, 2, 3}));
        ASSERT_EQ(memory.got.size(), 1u);
        EXPECT_EQ(memory.got[0].first, 0x10u);
    }
}

// Content given in pieces of any size reads as the whole does: lines cut at any place, a CR
// LF cut between its two, a mark cut inside, a line past the cap, the bad line's number; and
// once the reading stops (an end record) the rest is not asked for.
TEST(RecordStream, PiecesOfAnySizeReadAsTheWhole) {
    std::string long_line = ":" + std::string(RECORD_LINE_CAP + 10, '0') + "\n";
    std::string bad_sum = ihex(0, 0x30, {5, 6});
    bad_sum[bad_sum.size() - 2] ^= 1;
    std::string crlf = ihex(0, 0x40, {8, 9});
    crlf.insert(crlf.size() - 1, "\r");
    const struct {
        FileFormat format;
        std::string content;
    } cases[] = {
        {FileFormat::intel, ihex(0, 0, {1, 2}) + crlf + "text\n\n" + ihex(4, 0, {0, 1}) + ihex(0, 5, {3}) + ihex(1, 0, {})},
        {FileFormat::intel, std::string(UTF8_BOM) + ihex(0, 0, {1}) + bad_sum + ihex(0, 0x50, {9})},
        {FileFormat::intel, ihex(0, 0, {1}) + long_line + ihex(0, 1, {2})},
        {FileFormat::intel, std::string("\xEF\xBB") + ihex(0, 0, {1})},   // half a mark: the line is no record
        {FileFormat::intel, ihex(0, 0, {1, 2, 3}).substr(0, 12)},          // cut short at the end, no line end
        {FileFormat::motorola, std::string(UTF8_BOM) + "S0030000FC\r\nS1060010010203E3\r\nS9030000FC\r\n"},
        {FileFormat::binary, std::string("\x00\x01\xEF\xBB\xBF\n\r:", 8) + std::string(5000, '\x7F')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content.substr(0, 40)));
        Runs whole;
        const RecordsOutcome expected = records_read(c.format, c.content, whole);
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}}) {
            SCOPED_TRACE(piece);
            Runs pieces;
            RecordStream stream(c.format, pieces);
            for (size_t at = 0; at < c.content.size(); at += piece)
                if (!stream.feed(c.content.data() + at, std::min(piece, c.content.size() - at))) break;
            const RecordsOutcome got = stream.finish();
            EXPECT_EQ(got.bad_line, expected.bad_line);
            EXPECT_EQ(got.problem, expected.problem);
            if (c.format == FileFormat::binary) {
                EXPECT_EQ(bytes_of(pieces), bytes_of(whole));
            } else {
                EXPECT_EQ(pieces.got, whole.got);
            }
        }
    }
    // What each case must read, so that the comparison above compares something.
    Runs r;
    EXPECT_EQ(records_read(FileFormat::intel, cases[0].content, r).bad_line, 0);
    EXPECT_EQ(bytes_of(r), (std::map<uint64_t, uint8_t>{{0, 1}, {1, 2}, {0x40, 8}, {0x41, 9}, {0x10005, 3}}));
    EXPECT_EQ(records_read(FileFormat::intel, cases[1].content, r).bad_line, 2);
    EXPECT_EQ(records_read(FileFormat::intel, cases[2].content, r).problem, RecordProblem::too_long);
    EXPECT_EQ(records_read(FileFormat::intel, cases[4].content, r).bad_line, 1);

    // After the end record nothing more is asked for.
    Runs ended;
    RecordStream stream(FileFormat::intel, ended);
    const std::string head = ihex(0, 0, {1}) + ihex(1, 0, {});
    EXPECT_FALSE(stream.feed(head.data(), head.size()));
    EXPECT_FALSE(stream.feed("more", 4));
    EXPECT_EQ(stream.finish().bad_line, 0);
    EXPECT_EQ(ended.got.size(), 1u);
}
