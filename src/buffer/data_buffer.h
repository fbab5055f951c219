// The data buffer: one byte per device word, in far memory when a block can be had, else
// in the backing file C:\BUFF.TMP. Whatever backs it, the byte at buffer address N is the
// byte at position N of the backing file, so an operation gives the same result either way.
#pragma once
#include <cstdint>

#include "platform/dos/dos.h"

inline constexpr const char* BACKING_FILE = "C:\\BUFF.TMP";

struct DataBuffer {
    uint8_t* memory = nullptr;      // null: file-backed
    uint32_t size = 0;
    uint32_t start_address = 0;
    uint32_t end_address = 0;
    uint16_t checksum = 0;
    uint32_t device_start_address = 0;

    // The open backing file of a file-backed operation (at most one at a time).
    DosFile* file = nullptr;
    long file_pos = -1;             // where the stream stands, -1 when unknown
    bool last_was_write = false;
    bool write_failed = false;
    bool flush_each = false;
};
extern DataBuffer g_buffer;
// The buffer subsystem back to its start: no block, no open file, no browse state, no load result.
void buffer_reset();

bool buffer_memory_backed();
// The sizing step of the re-initialisation, and the only writer of size and end address:
// allocate, or resize keeping the content up to the smaller size; on failure no block is
// held and the buffer is file-backed.
void buffer_resize(uint32_t size);

// The buffer checksum: cleared when a read run or a load starts; each byte stored is added.
void buffer_checksum_clear();
void buffer_checksum_add(uint8_t byte);

enum class BufferAccess {
    read,      // readers (program, verify, save): the backing file must exist
    rewrite,   // the read operation: the file is recreated and holds exactly what is put
    update,    // writers that fill part of the buffer (loaders): created when missing
    random,    // the command monitor: read and write, never created; every put is written through
};
// Memory-backed: true and nothing is opened. File-backed: opens the backing file.
bool buffer_open(BufferAccess mode);
// Closes the backing file if open; false when a put could not be written.
bool buffer_close();
bool buffer_file_open();
// The open backing file is known by its name. When C:\BUFF.TMP was removed or replaced from
// outside while open (the command monitor holds it across a shell), the open file's content
// is written under that name again and the buffer goes on with the new file, so no change is
// lost with the old one. True when the name holds the buffer (or nothing is open).
bool buffer_keep_backing_file();

// False outside the buffer (address >= size), past the end of the backing file, or on error.
bool buffer_get(uint32_t address, uint8_t& byte);
// False outside the buffer or when the byte could not be written.
bool buffer_put(uint32_t address, uint8_t byte);
