// Arbitrary settings files through settings_read: whatever the file holds, the base address
// is one of the sixteen card addresses.
#include "app/settings.h"
#include "card/card_registers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::folder();
    reset_all_state();
    FILE* f = std::fopen(settings_file_name().c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    settings_read();
    if (g_card.io_base < 0x200 || g_card.io_base > 0x2F0 || (g_card.io_base & 0xF)) __builtin_trap();
    return 0;
}
