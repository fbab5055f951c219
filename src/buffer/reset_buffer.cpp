/*
 * Puts buffer and load state back to defaults, freeing the memory before its pointer is
 * overwritten.
 */
#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "buffer/load_screen.h"
#include "platform/dos/farmem.h"

void buffer_reset() {
    buffer_close();
    far_free(g_buffer.memory);
    g_buffer = DataBuffer{};
    g_load.reset();
    g_load_result = LoadResult{};
}
