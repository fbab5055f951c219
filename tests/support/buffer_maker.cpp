/*
 * Chooses where a buffer lives by changing the far-memory limit around buffer_resize, then fills
 * it in one rewrite session with each step asserted.
 */
#include "support/buffer_maker.h"

#include <gtest/gtest.h>

#include "buffer/data_buffer.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"

namespace {
void size_buffer(uint32_t size, Backing backing) {
    buffer_close();
    const int64_t limit = far_get_limit();
    // A resize keeps a block's old bytes: start from none, so nothing of them is left.
    far_set_limit(0);
    buffer_resize(size);
    if (backing == Backing::memory) {
        far_set_limit(-1);
        buffer_resize(size);
    }
    far_set_limit(limit);
}
}  // namespace

void make_buffer(uint32_t size, Backing backing, const std::vector<uint8_t>& bytes) {
    size_buffer(size, backing);
    // A failed ASSERT returns from this helper only, so the calling test carries on.
    ASSERT_EQ(buffer_memory_backed(), backing == Backing::memory);
    ASSERT_TRUE(buffer_open(BufferAccess::rewrite));
    // Bytes past size are dropped: size 2 with three bytes writes addresses 0 and 1.
    for (uint32_t a = 0; a < bytes.size() && a < size; ++a) ASSERT_TRUE(buffer_put(a, bytes[a]));
    ASSERT_TRUE(buffer_close());
}

void make_buffer(Backing backing, const std::vector<uint8_t>& bytes) {
    make_buffer(static_cast<uint32_t>(bytes.size()), backing, bytes);
}

void make_buffer_without_backing_file(uint32_t size) {
    size_buffer(size, Backing::file);
    dos_remove(BACKING_FILE);
    ASSERT_FALSE(dos_exists(BACKING_FILE));
}
