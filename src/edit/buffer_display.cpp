/*
 * Formats buffer bytes as dump lines and prints them to the console. The range dump advances the
 * caller's start as it goes, so the monitor's D command without arguments carries on where the
 * last dump stopped.
 */
#include "edit/buffer_display.h"

#include <cstdio>
#include <string>

#include "buffer/data_buffer.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/pc/clock.h"
#include "ui/keyboard.h"

void dump_line(uint32_t offset) {
    uint8_t bytes[16] = {};
    bool held[16] = {};
    for (uint32_t k = 0; k < 16; ++k) {
        // Added in 64 bits so that a line near 4 GiB cannot wrap to offset 0: 0xFFFFFFF8 + 8 gives
        // 0x100000000, which counts as not held.
        const uint64_t a = uint64_t{offset} + k;
        held[k] = a <= 0xFFFFFFFFu && buffer_get(static_cast<uint32_t>(a), bytes[k]);
    }

    char part[16];
    std::snprintf(part, sizeof part, "%05lX  ", static_cast<unsigned long>(offset));
    std::string line = part;
    for (int k = 0; k < 16; ++k) {
        if (k == 8) line += "--";
        if (held[k]) {
            std::snprintf(part, sizeof part, "%02X ", bytes[k]);
            line += part;
        } else {
            // As wide as two digits and their blank, which keeps the character column aligned.
            line += "   ";
        }
    }
    for (int k = 0; k < 16; ++k) {
        if (!held[k]) line += ' ';
        else line += (bytes[k] >= 0x20 && bytes[k] <= 0x7E) ? static_cast<char>(bytes[k]) : '.';
    }
    line += "\r\n";
    con_puts(line);
}

void dump_range(uint32_t& start, uint32_t end) {
    con_puts("Press <ESC> to terminate display\n\r\n");
    delay_ms(500);
    // Lines wholly past the buffer are not shown: there is nothing there to show.
    while (start <= end && start < g_buffer.size) {
        // Esc stops the dump; any other key is read whole and dropped.
        if (con_kbhit() && read_key().code == key::ESC) return;
        dump_line(start);
        start += 16;
    }
}
