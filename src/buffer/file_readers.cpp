#include "buffer/file_readers.h"

#include "buffer/data_buffer.h"
#include "platform/dos.h"
#include "platform/text_scan.h"

LoadResult g_load_result;

uint8_t hex_byte(HexLine& h) {
    if (h.bad || h.cursor + 2 > h.length) {
        h.bad = true;
        h.cursor = h.length;
        return 0;
    }
    const int hi = hex_digit_of(h.text[h.cursor]);
    const int lo = hex_digit_of(h.text[h.cursor + 1]);
    h.cursor += 2;
    if (hi < 0 || lo < 0) {
        h.bad = true;
        return 0;
    }
    return static_cast<uint8_t>(hi << 4 | lo);
}

namespace {
// The longest valid records: Intel ':' and count, address, type, 255 data bytes and checksum
// as hex pairs; Motorola 'S', the type and the count with the 255 bytes it counts.
constexpr uint32_t INTEL_MAX_LINE = 1 + 2 * (1 + 2 + 1 + 255 + 1);
constexpr uint32_t MOTOROLA_MAX_LINE = 2 + 2 * (1 + 255);
constexpr uint32_t LINE_CAP = 640;

// One load: the input file, the backing file when the buffer is file-backed, and what has
// been stored so far.
struct LoadSession {
    DosFile* in = nullptr;
    uint32_t highest_end = 0;
    uint32_t stored = 0;
    bool write_failed = false;
};

bool load_begin(LoadSession& s, const char* path, const char* mode) {
    buffer_checksum_clear();
    g_load_result = LoadResult{};
    s.in = dos_open(path, mode);
    if (!s.in) {
        g_load_result.error = LoadError::cannot_open_file;
        return false;
    }
    // Loaders fill part of the buffer: the backing file keeps the bytes they do not touch.
    if (!buffer_open(BufferAccess::update)) {
        dos_close(s.in);
        s.in = nullptr;
        g_load_result.error = LoadError::cannot_open_backing;
        return false;
    }
    return true;
}

// Stores one byte at its buffer address. False when the address lies outside the buffer
// (the byte is dropped and not counted) or the backing file refused it.
bool store(LoadSession& s, uint32_t address, uint8_t byte) {
    if (address >= g_buffer.size) return false;
    if (!buffer_put(address, byte)) {
        s.write_failed = true;
        return false;
    }
    buffer_checksum_add(byte);
    ++s.stored;
    return true;
}

// Closes both files and turns the session's outcome into the reader's result.
int32_t load_end(LoadSession& s, int32_t result) {
    const bool backing_ok = buffer_close();
    dos_close(s.in);
    s.in = nullptr;
    g_load_result.bytes_stored = s.stored;
    if (g_load_result.error == LoadError::bad_record) return 0;
    if (s.write_failed || !backing_ok) {
        g_load_result.error = LoadError::backing_write_failed;
        return -1;
    }
    if (s.stored == 0) {
        g_load_result.error = LoadError::nothing_to_load;
        return -1;
    }
    return result;
}

// Reads one line whole, its LF dropped; keeps at most cap characters and says whether
// there were more. False at the end of the file.
bool read_line(DosFile* f, char* buf, uint32_t cap, uint32_t& len, bool& too_long) {
    size_t kept = 0;
    if (!dos_read_line(f, buf, cap, kept, too_long)) return false;
    // Trailing CR and blanks are line ends, not record text.
    while (kept > 0 && (buf[kept - 1] == '\r' || buf[kept - 1] == ' ' || buf[kept - 1] == '\t')) --kept;
    len = static_cast<uint32_t>(kept);
    return true;
}

// Stores a data record's bytes from address on; an address that reaches the buffer's size
// stays there, so it marks the first address not stored.
uint32_t store_record(LoadSession& s, uint32_t address, const uint8_t* data, unsigned count) {
    for (unsigned i = 0; i < count && !s.write_failed; ++i)
        if (store(s, address, data[i])) ++address;
    return address;
}

void note_end(LoadSession& s, uint32_t end) {
    if (end > s.highest_end) s.highest_end = end;
}

enum class RecordOutcome { go_on, end_of_file, bad };

RecordOutcome intel_record(LoadSession& s, HexLine& line, uint32_t& base) {
    const uint8_t count = hex_byte(line);
    const uint8_t addr_hi = hex_byte(line);
    const uint8_t addr_lo = hex_byte(line);
    const uint8_t type = hex_byte(line);
    uint8_t data[255];
    uint8_t sum = static_cast<uint8_t>(count + addr_hi + addr_lo + type);
    for (unsigned i = 0; i < count; ++i) {
        data[i] = hex_byte(line);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    const uint8_t check = hex_byte(line);
    if (line.bad) return RecordOutcome::bad;
    if (type > 5 || ((type == 2 || type == 4) && count != 2)) return RecordOutcome::bad;
    if (type == 0) {
        const uint32_t address = base + (static_cast<uint32_t>(addr_hi) << 8 | addr_lo);
        note_end(s, store_record(s, address, data, count));
    }
    // A wrong checksum ends the load; what the record stored stays, as earlier records do.
    if (static_cast<uint8_t>(sum + check) != 0) return RecordOutcome::bad;
    switch (type) {
    case 1: return RecordOutcome::end_of_file;
    case 2: base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 4; break;
    case 4: base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 16; break;
    default: break;   // 00 done above; 03 and 05 give start addresses, which a buffer has no use for
    }
    return RecordOutcome::go_on;
}

RecordOutcome motorola_record(LoadSession& s, HexLine& line, char type) {
    static constexpr int ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    if (type < '0' || type > '9' || type == '4') return RecordOutcome::bad;
    const int address_bytes = ADDRESS_BYTES[type - '0'];
    const uint8_t count = hex_byte(line);
    if (line.bad || count < address_bytes + 1) return RecordOutcome::bad;
    uint8_t sum = count;
    uint32_t address = 0;
    for (int i = 0; i < address_bytes; ++i) {
        const uint8_t b = hex_byte(line);
        address = address << 8 | b;
        sum = static_cast<uint8_t>(sum + b);
    }
    const unsigned data_count = count - address_bytes - 1u;
    uint8_t data[255];
    for (unsigned i = 0; i < data_count; ++i) {
        data[i] = hex_byte(line);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    const uint8_t check = hex_byte(line);
    if (line.bad) return RecordOutcome::bad;
    if (type >= '1' && type <= '3') note_end(s, store_record(s, address, data, data_count));
    if (static_cast<uint8_t>(~sum) != check) return RecordOutcome::bad;
    if (type >= '7') return RecordOutcome::end_of_file;
    return RecordOutcome::go_on;   // S0 header, S5/S6 record counts
}

// The line loop both record formats share: lines that do not begin with the record mark
// are skipped; a record line longer than the longest valid record is bad.
template <class Record>
int32_t load_records(const char* path, bool (*is_mark)(char), uint32_t max_line, Record record) {
    LoadSession s;
    if (!load_begin(s, path, "r")) return -1;
    char line[LINE_CAP];
    uint32_t len = 0;
    bool too_long = false;
    long line_no = 0;
    while (!s.write_failed && read_line(s.in, line, LINE_CAP, len, too_long)) {
        ++line_no;
        if (len == 0 || !is_mark(line[0])) continue;
        RecordOutcome r = RecordOutcome::bad;
        if (!too_long && len <= max_line) r = record(s, line, len);
        if (r == RecordOutcome::bad) {
            g_load_result.error = LoadError::bad_record;
            g_load_result.line = line_no;
            break;
        }
        if (r == RecordOutcome::end_of_file) break;
    }
    return load_end(s, static_cast<int32_t>(s.highest_end - 1));
}
}  // namespace

int32_t load_binary(const char* path, uint32_t start_address) {
    LoadSession s;
    if (!load_begin(s, path, "rb")) return -1;
    uint32_t address = start_address;
    uint8_t chunk[4096];
    bool full = false;
    while (!full && !s.write_failed) {
        const size_t n = dos_read(s.in, chunk, sizeof chunk);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            if (!store(s, address, chunk[i])) {
                full = true;   // past the buffer's end (or the backing file failed): the rest is dropped
                break;
            }
            ++address;
        }
    }
    return load_end(s, static_cast<int32_t>(address - 1));
}

int32_t load_intel_hex(const char* path, uint32_t) {
    uint32_t base = 0;
    return load_records(path, [](char c) { return c == ':'; }, INTEL_MAX_LINE,
                        [&base](LoadSession& s, const char* text, uint32_t len) {
                            HexLine line{text + 1, len - 1};
                            return intel_record(s, line, base);
                        });
}

int32_t load_motorola_s(const char* path, uint32_t) {
    return load_records(path, [](char c) { return c == 'S' || c == 's'; }, MOTOROLA_MAX_LINE,
                        [](LoadSession& s, const char* text, uint32_t len) {
                            if (len < 2) return RecordOutcome::bad;
                            HexLine line{text + 2, len - 2};
                            return motorola_record(s, line, text[1]);
                        });
}
