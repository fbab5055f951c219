#include "device/device_library.h"

#include "buffer/data_buffer.h"
#include "platform/console/console.h"

namespace {
const DeviceType TESLA_TYPES[] = {
    {"MH74S571", 512, 50},
};
}  // namespace

const Manufacturer DEVICE_LIBRARY[] = {
    {"TESLA", 1, TESLA_TYPES},
};
const int16_t MANUFACTURER_COUNT = sizeof DEVICE_LIBRARY / sizeof DEVICE_LIBRARY[0];

DeviceState g_device;

void selection_set(int16_t manufacturer_index, int16_t type_index) {
    g_device.manufacturer_index = manufacturer_index;
    g_device.type_index = type_index;
}

void selection_correct() {
    int16_t m = g_device.manufacturer_index, t = g_device.type_index;
    if (m < 0 || m >= MANUFACTURER_COUNT) m = 0;
    if (t < 0 || t >= DEVICE_LIBRARY[m].type_count) t = 0;
    selection_set(m, t);
}

const Manufacturer& selected_manufacturer() {
    selection_correct();
    return DEVICE_LIBRARY[g_device.manufacturer_index];
}

const DeviceType& selected_type() {
    const Manufacturer& m = selected_manufacturer();
    return m.types[g_device.type_index];
}

void device_apply() {
    selection_correct();
    const Manufacturer& m = DEVICE_LIBRARY[g_device.manufacturer_index];
    const DeviceType& t = m.types[g_device.type_index];
    con_textattr(0x1F);
    con_gotoxy(41, 1);
    con_printf("*Mfr.: %s", m.name);
    con_gotoxy(41, 2);
    con_printf("*TYPE: %s", t.name);
    con_write_at(63, 1, "*PGMSPEED: TESLA");
    con_gotoxy(63, 2);
    con_printf("*VCC :%3.1fV", static_cast<double>(t.vcc_code) * 0.1);
    con_gotoxy(63, 3);
    con_printf("*Vprog :%3.1fV", static_cast<double>(VPROG_VOLTS));
    con_gotoxy(42, 7);
    con_printf("       end   addr.: %05lX", static_cast<unsigned long>(g_buffer.end_address));
    con_textattr(0x3F);
}
