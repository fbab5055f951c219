// The file readers: raw binary, Intel HEX and Motorola S records. The record parsing gives the
// file's data bytes to a sink; the load screen's sink stores them into the data buffer, and the
// command line's builds a chip image from the same records by the same rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class FileFormat { binary, intel, motorola };

// Where a reader delivers the data of a file, in the order of the file: each run of bytes (a
// data record's data field, a stretch of a binary file) with the file address of its first
// byte. Addresses are not cut to 32 bits, so the last bytes of a record near the top of the
// address space never wrap to 0. False: take nothing more, the reading stops there.
class RecordSink {
public:
    virtual bool data(uint64_t address, const uint8_t* bytes, uint32_t count) = 0;

protected:
    ~RecordSink() = default;
};

// Why a line holds no valid record.
enum class RecordProblem { none, not_hex, too_long, unknown_type, wrong_length, wrong_checksum };
const char* record_problem_text(RecordProblem problem);   // "checksum error", ...

struct RecordsOutcome {
    long bad_line = 0;   // the first bad record's line (1-based), 0 when there is none
    RecordProblem problem = RecordProblem::none;
};

// The UTF-8 byte-order mark that some editors put at the start of a text file: skipped before
// the first record.
inline constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
// What a line read keeps; a longer line is bad whatever it holds.
constexpr uint32_t RECORD_LINE_CAP = 640;

// The line loop of both record formats, given one line at a time (without its line end and
// trailing blanks, at most RECORD_LINE_CAP characters of it; too_long when it had more): lines
// that do not begin with the record mark are skipped, an end record or the first bad record
// ends the reading. Data records with a wrong checksum still deliver their bytes before the
// reading stops, as the load screen keeps them.
class LineRecords {
public:
    explicit LineRecords(bool intel) : intel_(intel) {}
    // False once the reading has stopped (an end record, a bad record, a sink that said so).
    bool line(const char* text, uint32_t len, bool too_long, RecordSink& sink);
    RecordsOutcome outcome() const { return outcome_; }

private:
    bool intel_;
    uint32_t base_ = 0;   // the Intel base, from one record to the next
    long line_no_ = 0;
    bool stopped_ = false;
    RecordsOutcome outcome_;
};

// A file's content read as the load screen reads the file, given as it comes in pieces of any
// size (a line may be cut anywhere between two), in constant memory whatever its length. A
// binary file is one run of bytes from address 0; Intel HEX and Motorola S are read line by
// line (CR LF or LF) by LineRecords, after a byte-order mark at the start.
class RecordStream {
public:
    RecordStream(FileFormat format, RecordSink& sink);
    // The next piece. False once the reading has stopped: the rest need not be read.
    bool feed(const char* data, size_t n);
    // The end of the content (a last line without its line end is read here).
    RecordsOutcome finish();

private:
    void take(const char* text, size_t n);   // n more characters of the line
    void end_line(bool at_lf);

    // Binary runs in pieces whose length a sink's count holds.
    static constexpr size_t BINARY_RUN = size_t{1} << 30;
    FileFormat format_;
    RecordSink& sink_;
    LineRecords lines_;
    bool stopped_ = false;
    uint64_t address_ = 0;      // binary: the address of the next byte
    static constexpr size_t MARK_LENGTH = sizeof UTF8_BOM - 1, MARK_DONE = MARK_LENGTH + 1;
    size_t mark_seen_ = 0;      // bytes of a byte-order mark at the start so far; MARK_DONE once past it
    char line_[RECORD_LINE_CAP];
    size_t line_length_ = 0;    // of the line so far, beyond what line_ keeps too
    char last_ = 0;             // the line's last character so far
};

// A whole file's content in memory: the same reading in one piece.
RecordsOutcome records_read(FileFormat format, std::string_view content, RecordSink& sink);

// ---- The load screen's readers into the data buffer -----------------------------------------
// Each resets and recomputes the buffer checksum over the bytes it stores, puts the byte of
// buffer address N at address N (memory or backing file alike), and returns the last buffer
// address filled, -1 when nothing could be loaded, or 0 after a bad record. Why a load
// failed is kept in g_load_result for the load screen; the readers themselves stay silent.
enum class LoadError {
    none,
    cannot_open_file,
    cannot_open_backing,   // file-backed buffer: C:\BUFF.TMP could not be opened
    backing_write_failed,  // file-backed buffer: a byte could not be written to C:\BUFF.TMP
    nothing_to_load,       // no byte of the file landed in the buffer
    bad_record,            // line: the file's line (1-based) holding the bad record
};

struct LoadResult {
    LoadError error = LoadError::none;
    long line = 0;
    uint32_t bytes_stored = 0;
};
extern LoadResult g_load_result;

int32_t load_binary(const char* path, uint32_t start_address);
// start_address is accepted and not used: the records carry their addresses.
int32_t load_intel_hex(const char* path, uint32_t start_address);
int32_t load_motorola_s(const char* path, uint32_t start_address);

// The line that hex_byte reads from: a cursor into a text of known length. hex_byte never
// reads past the end; a missing or non-hexadecimal digit marks the line bad and gives 0.
// Each record reader keeps its own, so no reading state outlives a record.
struct HexLine {
    const char* text = nullptr;
    uint32_t length = 0;
    uint32_t cursor = 0;
    bool bad = false;
};
uint8_t hex_byte(HexLine& line);
