#include "buffer/data_buffer.h"

#include <string>

#include "platform/dos/farmem.h"
#include "platform/dos/file_replace.h"

DataBuffer g_buffer;

bool buffer_memory_backed() { return g_buffer.memory != nullptr; }

// Size and end address are set even when no block can be had, since they bound file access as
// well. The size must be at least 1: 8192 gives an end address of 1FFF, but 0 would wrap to
// FFFFFFFF.
void buffer_resize(uint32_t size) {
    g_buffer.size = size;
    g_buffer.end_address = size - 1;
    // A failed resize has freed the old block: file-backed until a later allocation succeeds.
    g_buffer.memory = g_buffer.memory ? far_realloc(g_buffer.memory, size) : far_alloc(size);
}

void buffer_checksum_clear() { g_buffer.checksum = 0; }

void buffer_checksum_add(uint8_t byte) { g_buffer.checksum = static_cast<uint16_t>(g_buffer.checksum + byte); }

bool buffer_open(BufferAccess mode) {
    if (buffer_memory_backed()) return true;
    buffer_close();
    DosFile* f = nullptr;
    switch (mode) {
    case BufferAccess::read: f = dos_open(BACKING_FILE, "rb"); break;
    case BufferAccess::rewrite: f = dos_open(BACKING_FILE, "wb"); break;
    case BufferAccess::update:
        // Opening with "wb+" empties an existing file, so it is tried only after "rb+" has failed.
        f = dos_open(BACKING_FILE, "rb+");
        if (!f) f = dos_open(BACKING_FILE, "wb+");
        break;
    case BufferAccess::random: f = dos_open(BACKING_FILE, "rb+"); break;
    }
    if (!f) return false;
    g_buffer.file = f;
    g_buffer.file_pos = 0;
    g_buffer.last_was_write = false;
    g_buffer.write_failed = false;
    g_buffer.flush_each = mode == BufferAccess::random;
    return true;
}

bool buffer_close() {
    if (!g_buffer.file) return true;
    // The close stands first in the condition so that it is carried out even after a failed write.
    bool ok = dos_close(g_buffer.file) == 0 && !g_buffer.write_failed;
    g_buffer.file = nullptr;
    g_buffer.file_pos = -1;
    return ok;
}

bool buffer_file_open() { return g_buffer.file != nullptr; }

bool buffer_keep_backing_file() {
    if (!g_buffer.file || dos_names_file(BACKING_FILE, g_buffer.file)) return true;
    // Beside it first and renamed over it, so that whatever now holds the name is replaced
    // only by a whole copy.
    g_buffer.file_pos = -1;
    const long length = dos_flush(g_buffer.file) ? dos_length(g_buffer.file) : -1;
    if (length < 0 || !dos_seek(g_buffer.file, 0)) return false;
    const ReplaceResult r = dos_replace_file(BACKING_FILE, ReplaceOptions{}, [length](DosFile* out) {
        bool ok = true;
        uint8_t block[4096];
        for (long left = length; ok && left > 0;) {
            const size_t want = left < static_cast<long>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
            const size_t got = dos_read(g_buffer.file, block, want);
            ok = got == want && dos_write(out, block, got) == got;
            left -= static_cast<long>(got);
        }
        return ok;
    });
    if (r != ReplaceResult::replaced) return false;
    DosFile* now = dos_open(BACKING_FILE, "rb+");
    if (!now) return false;
    dos_close(g_buffer.file);
    g_buffer.file = now;
    g_buffer.last_was_write = false;
    return true;
}

namespace {
// Stand the stream at pos; a stdio update stream also needs a seek between a read and a write.
bool stand_at(long pos, bool for_write) {
    // After a get at 5 the stream stands at 6: a get at 6 needs no seek, but a put at 6 does,
    // because the direction changes.
    if (g_buffer.file_pos != pos || g_buffer.last_was_write != for_write) {
        if (!dos_seek(g_buffer.file, pos)) {
            g_buffer.file_pos = -1;
            return false;
        }
        g_buffer.file_pos = pos;
    }
    g_buffer.last_was_write = for_write;
    return true;
}
}  // namespace

bool buffer_get(uint32_t address, uint8_t& byte) {
    if (address >= g_buffer.size) return false;
    if (buffer_memory_backed()) {
        byte = g_buffer.memory[address];
        return true;
    }
    if (!g_buffer.file || !stand_at(static_cast<long>(address), false)) return false;
    int c = dos_getc(g_buffer.file);
    if (c < 0) {
        g_buffer.file_pos = -1;
        return false;
    }
    ++g_buffer.file_pos;
    byte = static_cast<uint8_t>(c);
    return true;
}

bool buffer_put(uint32_t address, uint8_t byte) {
    if (address >= g_buffer.size) return false;
    if (buffer_memory_backed()) {
        g_buffer.memory[address] = byte;
        return true;
    }
    if (!g_buffer.file || !stand_at(static_cast<long>(address), true)) return false;
    // After a failure the stream's position is no longer certain, so -1 forces a seek before the
    // next access.
    if (dos_putc(g_buffer.file, byte) < 0 || (g_buffer.flush_each && !dos_flush(g_buffer.file))) {
        g_buffer.write_failed = true;
        g_buffer.file_pos = -1;
        return false;
    }
    ++g_buffer.file_pos;
    return true;
}
