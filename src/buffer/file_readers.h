// The file readers: raw binary, Intel HEX and Motorola S records. The record parsing gives the
// file's data bytes to a sink; the load screen's sink stores them into the data buffer, and the
// command line's builds a chip image from the same records by the same rules.
#pragma once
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

// A whole file's content in memory, read as the load screen reads the file: a binary file is
// one run of bytes from address 0; Intel HEX and Motorola S are read line by line (CR LF or
// LF), lines that do not begin with the record mark are skipped, an end record or the first
// bad record ends the reading. Data records with a wrong checksum still deliver their bytes
// before the reading stops, as the load screen keeps them.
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
