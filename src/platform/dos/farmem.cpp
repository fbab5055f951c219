/*
 * Allocates zero-filled heap blocks and keeps each one's requested size in a map. far_alloc and
 * far_realloc sum that map against the limit before they allocate, and far_realloc refuses a
 * pointer it does not find there. far_free takes the entry out, which gives the room back.
 */
#include "platform/dos/farmem.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {
int64_t limit = -1;
std::map<uint8_t*, uint32_t> blocks;   // sizes of what we handed out, for the cap and zero-fill

int64_t in_use() {
    int64_t n = 0;
    for (auto& [p, s] : blocks) n += s;
    return n;
}
}  // namespace

void far_set_limit(int64_t l) { limit = l; }
int64_t far_get_limit() { return limit; }

uint8_t* far_alloc(uint32_t size) {
    if (limit >= 0 && in_use() + size > limit) return nullptr;
    // With limit 0 a request for 0 bytes passes the test above (0 + 0 > 0 is false), so it is
    // refused here.
    if (limit == 0) return nullptr;
    auto* p = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (p) blocks[p] = size;
    return p;
}

uint8_t* far_realloc(uint8_t* block, uint32_t size) {
    if (!block) return far_alloc(size);
    auto it = blocks.find(block);
    if (it == blocks.end()) return nullptr;   // not a block of ours: neither resized nor freed
    const uint32_t old = it->second;
    if (limit == 0 || (limit >= 0 && in_use() - old + size > limit)) {
        far_free(block);
        return nullptr;
    }
    auto* p = static_cast<uint8_t*>(std::realloc(block, size ? size : 1));
    if (!p) {
        far_free(block);
        return nullptr;
    }
    blocks.erase(block);
    if (size > old) std::memset(p + old, 0, size - old);
    blocks[p] = size;
    return p;
}

void far_free(uint8_t* block) {
    if (!block) return;
    blocks.erase(block);
    std::free(block);
}
