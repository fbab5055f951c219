// The file readers: raw binary, Intel HEX and Motorola S records into the data buffer.
// Each resets and recomputes the buffer checksum over the bytes it stores, puts the byte of
// buffer address N at address N (memory or backing file alike), and returns the last buffer
// address filled, -1 when nothing could be loaded, or 0 after a bad record. Why a load
// failed is kept in g_load_result for the load screen; the readers themselves stay silent.
#pragma once
#include <cstdint>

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
