#include "device/device_library.h"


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
