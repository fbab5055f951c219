// The device panel of the main screen (rows 1 to 3 and 7 from column 41 on) and the value line
// of its counter box.
#include "device/device_panel.h"

#include "buffer/data_buffer.h"
#include "device/device_library.h"
#include "platform/console/console.h"
#include "ui/colours.h"

void device_apply() {
    // The lookups below do no bounds check, so the selection has to be corrected first.
    selection_correct();
    const Manufacturer& m = g_device.library[static_cast<size_t>(g_device.manufacturer_index)];
    const DeviceType& t = m.types[g_device.type_index];
    con_textattr(ATTR_STATUS);
    con_gotoxy(41, 1);
    con_printf("*Mfr.: %s", m.name);
    con_gotoxy(41, 2);
    con_printf("*TYPE: %s", t.name);
    con_write_at(63, 1, "*PGMSPEED: TESLA");
    con_gotoxy(63, 2);
    // Tenths of a volt: a vcc_code of 50 shows as 5.0V.
    con_printf("*VCC :%3.1fV", static_cast<double>(t.vcc_code) * 0.1);
    con_gotoxy(63, 3);
    con_printf("*Vprog :%3.1fV", static_cast<double>(VPROG_VOLTS));
    con_gotoxy(42, 7);
    con_printf("       end   addr.: %05lX", static_cast<unsigned long>(g_buffer.end_address));
    con_textattr(ATTR_PANEL);
}

void counter_show(int32_t value) {
    // Runs call this between their own prints, so the cursor and attribute are saved before
    // anything is drawn.
    const uint8_t attr = con_getattr();
    const int x = con_wherex(), y = con_wherey();
    con_textattr(ATTR_STATUS);
    con_gotoxy(72, 9);
    // Going through uint32_t keeps a negative value at eight hex digits where long is 64 bits; 511
    // shows as 001FF.
    con_printf(" %05lX ", static_cast<unsigned long>(static_cast<uint32_t>(value)));
    con_textattr(attr);
    con_gotoxy(x, y);
}
