#include "buffer/file_readers.h"

#include <algorithm>
#include <cstring>

#include "buffer/data_buffer.h"
#include "platform/dos/dos.h"
#include "platform/dos/text_scan.h"

LoadResult g_load_result;

namespace {
// The value of each character as a hexadecimal digit, -1 for none: a look-up, for the readers
// spend their time here.
struct HexDigits {
    int8_t value[256];
    HexDigits() {
        for (int c = 0; c < 256; ++c) value[c] = static_cast<int8_t>(hex_digit_of(static_cast<char>(c)));
    }
};
const HexDigits HEX_DIGITS;
}  // namespace

uint8_t hex_byte(HexLine& h) {
    if (h.bad || h.cursor + 2 > h.length) {
        h.bad = true;
        h.cursor = h.length;
        return 0;
    }
    const int hi = HEX_DIGITS.value[static_cast<uint8_t>(h.text[h.cursor])];
    const int lo = HEX_DIGITS.value[static_cast<uint8_t>(h.text[h.cursor + 1])];
    h.cursor += 2;
    if ((hi | lo) < 0) {
        h.bad = true;
        return 0;
    }
    return static_cast<uint8_t>(hi << 4 | lo);
}

const char* record_problem_text(RecordProblem problem) {
    switch (problem) {
    case RecordProblem::none: return "no problem";
    case RecordProblem::not_hex: return "bad digit or record cut short";
    case RecordProblem::too_long: return "record too long";
    case RecordProblem::unknown_type: return "unknown record type";
    case RecordProblem::wrong_length: return "wrong length for its record type";
    case RecordProblem::wrong_checksum: return "checksum error";
    }
    return "bad record";
}

namespace {
// The longest valid records: Intel ':' and count, address, type, 255 data bytes and checksum
// as hex pairs; Motorola 'S', the type and the count with the 255 bytes it counts.
constexpr uint32_t INTEL_MAX_LINE = 1 + 2 * (1 + 2 + 1 + 255 + 1);
constexpr uint32_t MOTOROLA_MAX_LINE = 2 + 2 * (1 + 255);

enum class RecordOutcome { go_on, end_of_file, stop, bad };

// The bytes of a data record go to the sink before the checksum is looked at, so that a bad
// record keeps what it stored, as earlier records do.
RecordOutcome intel_record(HexLine& line, uint32_t& base, RecordSink& sink, RecordProblem& why) {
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
    why = RecordProblem::not_hex;
    if (line.bad) return RecordOutcome::bad;
    why = RecordProblem::unknown_type;
    if (type > 5) return RecordOutcome::bad;
    why = RecordProblem::wrong_length;
    if ((type == 2 || type == 4) && count != 2) return RecordOutcome::bad;
    bool more = true;
    if (type == 0) more = sink.data(base + (static_cast<uint32_t>(addr_hi) << 8 | addr_lo), data, count);
    why = RecordProblem::wrong_checksum;
    if (static_cast<uint8_t>(sum + check) != 0) return RecordOutcome::bad;
    switch (type) {
    case 1: return RecordOutcome::end_of_file;
    case 2: base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 4; break;
    case 4: base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 16; break;
    default: break;   // 00 done above; 03 and 05 give start addresses, which a buffer has no use for
    }
    return more ? RecordOutcome::go_on : RecordOutcome::stop;
}

RecordOutcome motorola_record(HexLine& line, char type, RecordSink& sink, RecordProblem& why) {
    static constexpr int ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    why = RecordProblem::unknown_type;
    if (type < '0' || type > '9' || type == '4') return RecordOutcome::bad;
    const int address_bytes = ADDRESS_BYTES[type - '0'];
    const uint8_t count = hex_byte(line);
    why = line.bad ? RecordProblem::not_hex : RecordProblem::wrong_length;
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
    why = RecordProblem::not_hex;
    if (line.bad) return RecordOutcome::bad;
    bool more = true;
    if (type >= '1' && type <= '3') more = sink.data(address, data, data_count);
    why = RecordProblem::wrong_checksum;
    if (static_cast<uint8_t>(~sum) != check) return RecordOutcome::bad;
    if (type >= '7') return RecordOutcome::end_of_file;
    return more ? RecordOutcome::go_on : RecordOutcome::stop;   // S0 header, S5/S6 record counts
}

// One record format as a file reads it: its mark, its longest valid line, and the state that
// lasts from one record to the next (the Intel base).
struct RecordReader {
    bool intel;
    uint32_t base = 0;

    bool is_mark(char c) const { return intel ? c == ':' : c == 'S' || c == 's'; }
    uint32_t max_line() const { return intel ? INTEL_MAX_LINE : MOTOROLA_MAX_LINE; }
    RecordOutcome record(const char* text, uint32_t len, RecordSink& sink, RecordProblem& why) {
        if (intel) {
            HexLine line{text + 1, len - 1};
            return intel_record(line, base, sink, why);
        }
        why = RecordProblem::not_hex;
        if (len < 2) return RecordOutcome::bad;
        HexLine line{text + 2, len - 2};
        return motorola_record(line, text[1], sink, why);
    }
};

// Trailing CR and blanks are line ends, not record text.
uint32_t trimmed_length(const char* text, size_t len) {
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
    return static_cast<uint32_t>(len);
}

// The byte-order mark at the start of a line: its length there, 0 when there is none.
size_t mark_length(const char* text, size_t len) {
    const size_t n = sizeof UTF8_BOM - 1;
    return len >= n && std::memcmp(text, UTF8_BOM, n) == 0 ? n : 0;
}
}  // namespace

// The line loop of both record formats, one line at a time: lines that do not begin with the
// record mark are skipped; a record line longer than the longest valid record is bad.
bool LineRecords::line(const char* text, uint32_t len, bool too_long, RecordSink& sink) {
    if (stopped_) return false;
    ++line_no_;
    RecordReader reader{intel_, base_};
    if (len == 0 || !reader.is_mark(text[0])) return true;
    RecordProblem why = RecordProblem::too_long;
    RecordOutcome r = RecordOutcome::bad;
    if (!too_long && len <= reader.max_line()) r = reader.record(text, len, sink, why);
    base_ = reader.base;
    if (r == RecordOutcome::bad) {
        outcome_.bad_line = line_no_;
        outcome_.problem = why;
    }
    stopped_ = r != RecordOutcome::go_on;
    return !stopped_;
}

namespace {
// Lines of an open file. The first loses a byte-order mark.
struct FileLines {
    DosFile* in;
    char buf[RECORD_LINE_CAP];
    bool first = true;
    bool operator()(const char*& text, uint32_t& len, bool& too_long) {
        size_t kept = 0;
        if (!dos_read_line(in, buf, RECORD_LINE_CAP, kept, too_long)) return false;
        const size_t mark = first ? mark_length(buf, kept) : 0;
        first = false;
        text = buf + mark;
        len = trimmed_length(text, kept - mark);
        return true;
    }
};
}  // namespace

RecordStream::RecordStream(FileFormat format, RecordSink& sink) : format_(format), sink_(sink), lines_(format == FileFormat::intel) {}

bool RecordStream::feed(const char* data, size_t n) {
    if (stopped_) return false;
    if (format_ == FileFormat::binary) {
        // In runs a record's count can hold.
        for (size_t at = 0; at < n && !stopped_;) {
            const size_t run = n - at < BINARY_RUN ? n - at : BINARY_RUN;
            stopped_ = !sink_.data(address_, reinterpret_cast<const uint8_t*>(data + at), static_cast<uint32_t>(run));
            address_ += run;
            at += run;
        }
        return !stopped_;
    }
    size_t i = 0;
    // The mark is looked for in the file's first bytes only; what begins like it and is not
    // goes to the line.
    for (; i < n && mark_seen_ < MARK_LENGTH; ++i) {
        if (data[i] == UTF8_BOM[mark_seen_]) {
            ++mark_seen_;
            continue;
        }
        const size_t partial = mark_seen_;
        mark_seen_ = MARK_DONE;
        take(UTF8_BOM, partial);
        break;
    }
    while (i < n && !stopped_) {
        const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', n - i));
        const size_t end = lf ? static_cast<size_t>(lf - data) : n;
        take(data + i, end - i);
        i = end;
        if (lf) {
            end_line(true);
            ++i;
        }
    }
    return !stopped_;
}

void RecordStream::take(const char* text, size_t n) {
    if (n == 0) return;
    if (line_length_ < RECORD_LINE_CAP) {
        const size_t kept = std::min(n, RECORD_LINE_CAP - line_length_);
        std::memcpy(line_ + line_length_, text, kept);
    }
    line_length_ += n;
    last_ = text[n - 1];
}

// A line is cut as a text-mode line read of the file cuts it: CR LF reads as LF, and at most
// RECORD_LINE_CAP characters of it are kept.
void RecordStream::end_line(bool at_lf) {
    size_t length = line_length_;
    if (at_lf && length > 0 && last_ == '\r') --length;
    const bool too_long = length > RECORD_LINE_CAP;
    const uint32_t len = trimmed_length(line_, too_long ? RECORD_LINE_CAP : length);
    line_length_ = 0;
    last_ = 0;
    if (!lines_.line(line_, len, too_long, sink_)) stopped_ = true;
}

RecordsOutcome RecordStream::finish() {
    if (format_ != FileFormat::binary && !stopped_ && mark_seen_ < MARK_LENGTH) {
        // A file that ends inside what began like a mark: those bytes are its last line.
        take(UTF8_BOM, mark_seen_);
        mark_seen_ = MARK_DONE;
    }
    if (format_ != FileFormat::binary && !stopped_ && line_length_ > 0) end_line(false);
    stopped_ = true;
    return lines_.outcome();
}

RecordsOutcome records_read(FileFormat format, std::string_view content, RecordSink& sink) {
    RecordStream stream(format, sink);
    stream.feed(content.data(), content.size());
    return stream.finish();
}

// ---- Into the data buffer ------------------------------------------------------------------

namespace {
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
bool store(LoadSession& s, uint64_t address, uint8_t byte) {
    if (address >= g_buffer.size) return false;
    if (!buffer_put(static_cast<uint32_t>(address), byte)) {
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

// A record's bytes from its address on. An address that reaches the buffer's size stays
// there, so the end noted is the first address not stored.
class BufferRecords : public RecordSink {
public:
    explicit BufferRecords(LoadSession& s) : s_(s) {}
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        // A record's first address has at most 32 bits; anything above lies outside the buffer.
        if (address > UINT32_MAX) return true;
        auto at = static_cast<uint32_t>(address);
        for (uint32_t i = 0; i < count && !s_.write_failed; ++i)
            if (store(s_, at, bytes[i])) ++at;
        if (at > s_.highest_end) s_.highest_end = at;
        return !s_.write_failed;
    }

private:
    LoadSession& s_;
};

// A binary file byte for byte from its load address on, up to the first byte that does not
// fit (past the buffer's end, or the backing file failed): the rest is dropped.
class BufferBytes : public RecordSink {
public:
    BufferBytes(LoadSession& s, uint32_t start) : s_(s), next_(start) {}
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            if (!store(s_, address + i, bytes[i])) return false;
            next_ = address + i + 1;
        }
        return true;
    }
    uint64_t next() const { return next_; }

private:
    LoadSession& s_;
    uint64_t next_;
};

int32_t load_records(const char* path, bool intel) {
    LoadSession s;
    if (!load_begin(s, path, "r")) return -1;
    BufferRecords sink(s);
    FileLines lines{s.in, {}};
    LineRecords records(intel);
    const char* text = nullptr;
    uint32_t len = 0;
    bool too_long = false;
    while (lines(text, len, too_long) && records.line(text, len, too_long, sink)) {
    }
    const RecordsOutcome r = records.outcome();
    if (r.bad_line) {
        g_load_result.error = LoadError::bad_record;
        g_load_result.line = r.bad_line;
    }
    return load_end(s, static_cast<int32_t>(s.highest_end - 1));
}
}  // namespace

int32_t load_binary(const char* path, uint32_t start_address) {
    LoadSession s;
    if (!load_begin(s, path, "rb")) return -1;
    BufferBytes sink(s, start_address);
    uint8_t chunk[4096];
    uint64_t address = start_address;
    for (size_t n; (n = dos_read(s.in, chunk, sizeof chunk)) > 0; address += n)
        if (!sink.data(address, chunk, static_cast<uint32_t>(n))) break;
    return load_end(s, static_cast<int32_t>(sink.next() - 1));
}

int32_t load_intel_hex(const char* path, uint32_t) { return load_records(path, true); }

int32_t load_motorola_s(const char* path, uint32_t) { return load_records(path, false); }
