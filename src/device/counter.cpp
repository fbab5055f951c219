/*
 * Draws a value as five hex digits in the counter box and puts the cursor and attribute back
 * afterwards.
 */
#include "device/device_ops.h"
#include "platform/console/console.h"

void counter_show(int32_t value) {
    const uint8_t attr = con_getattr();
    const int x = con_wherex(), y = con_wherey();
    con_textattr(0x1F);
    con_gotoxy(72, 9);
    con_printf(" %05lX ", static_cast<unsigned long>(static_cast<uint32_t>(value)));
    con_textattr(attr);
    con_gotoxy(x, y);
}
