/*
 * Builds the complete text of a file in memory and returns it as one string. file_text picks the
 * format; for the two record formats a text function cuts the run into records of at most 16
 * bytes, and a record function appends each line through a Record, which writes the hex digits and
 * sums the bytes for the checksum.
 */
#include "buffer/file_writers.h"

namespace {
constexpr size_t RECORD_BYTES = 16;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// One record's text, its checksum summed as it goes.
struct Record {
    // One Record serves one line, so the sum starts at 0 each time. Characters pushed straight to
    // out (the mark, the S type digit, the line end) stay out of the sum.
    std::string& out;
    uint8_t sum = 0;
    void byte(uint8_t b) {
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 0xF]);
        sum = static_cast<uint8_t>(sum + b);
    }
    void bytes(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) byte(static_cast<uint8_t>(value >> (8 * i)));
    }
};

void intel_record(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
    out.push_back(':');
    Record r{out};
    r.byte(static_cast<uint8_t>(n));
    r.bytes(address, 2);
    r.byte(type);
    for (size_t i = 0; i < n; ++i) r.byte(data[i]);
    // The two's complement makes the record's bytes add up to 0 modulo 256: a sum of 01 gives FF.
    r.byte(static_cast<uint8_t>(-r.sum));
    out.push_back('\n');
}

std::string intel_text(const uint8_t* bytes, size_t count, uint32_t address) {
    std::string out;
    out.reserve(count / RECORD_BYTES * 44 + 64);
    uint32_t upper = 0;
    for (size_t at = 0; at < count;) {
        const uint64_t a = static_cast<uint64_t>(address) + at;
        if ((a >> 16) != upper) {
            upper = static_cast<uint32_t>(a >> 16);
            const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            intel_record(out, 4, 0, base, 2);
        }
        size_t n = count - at < RECORD_BYTES ? count - at : RECORD_BYTES;
        // The address field has 16 bits, so no record may cross a 64 KiB boundary: 16 bytes at
        // 0x1FFF8 become 8 there, then a base record holding 0002 and 8 more at 0000.
        const uint64_t to_segment_end = 0x10000 - (a & 0xFFFF);
        if (n > to_segment_end) n = static_cast<size_t>(to_segment_end);
        intel_record(out, 0, static_cast<uint16_t>(a), bytes + at, n);
        at += n;
    }
    out += ":00000001FF\n";
    return out;
}

void motorola_record(std::string& out, char type, int address_bytes, uint64_t address, const uint8_t* data,
                     size_t n) {
    out.push_back('S');
    out.push_back(type);
    Record r{out};
    // The count covers address, data and checksum: a full S1 record has 2 + 16 + 1 = 19, written
    // as 13.
    r.byte(static_cast<uint8_t>(address_bytes + n + 1));
    r.bytes(address, address_bytes);
    for (size_t i = 0; i < n; ++i) r.byte(data[i]);
    r.byte(static_cast<uint8_t>(~r.sum));
    out.push_back('\n');
}

std::string motorola_text(const uint8_t* bytes, size_t count, uint32_t address) {
    // The last address sets the width of all data records: 16 bytes at 0xFFF8 end at 0x10007, so
    // even the first is an S2.
    const uint64_t highest = count ? static_cast<uint64_t>(address) + count - 1 : address;
    const int width = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
    const char data_type = static_cast<char>('1' + (width - 2));   // S1, S2, S3
    const char end_type = static_cast<char>('9' - (width - 2));    // S9, S8, S7
    std::string out;
    out.reserve(count / RECORD_BYTES * (14 + 2 * width) + 64);
    static constexpr uint8_t HEADER[] = {'b', 'p', 'r', 'o', 'm'};
    motorola_record(out, '0', 2, 0, HEADER, sizeof HEADER);
    uint64_t records = 0;
    for (size_t at = 0; at < count; at += RECORD_BYTES, ++records) {
        const size_t n = count - at < RECORD_BYTES ? count - at : RECORD_BYTES;
        motorola_record(out, data_type, width, static_cast<uint64_t>(address) + at, bytes + at, n);
    }
    if (records <= 0xFFFF)
        motorola_record(out, '5', 2, records, nullptr, 0);
    else
        motorola_record(out, '6', 3, records, nullptr, 0);
    motorola_record(out, end_type, width, 0, nullptr, 0);
    return out;
}
}  // namespace

std::string file_text(FileFormat format, const uint8_t* bytes, size_t count, uint32_t address) {
    switch (format) {
    case FileFormat::binary: return std::string(reinterpret_cast<const char*>(bytes), count);
    case FileFormat::intel: return intel_text(bytes, count, address);
    case FileFormat::motorola: return motorola_text(bytes, count, address);
    }
    return {};
}
