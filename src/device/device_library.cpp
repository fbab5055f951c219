#include "device/device_library.h"

#include "card/card_registers.h"

namespace {
// A 512 x 4 bipolar PROM.
constexpr DevicePins MH74S571_PINS = {
    .address = {17, 18, 19, 16, 15, 14, 13, 27, 26},
    .data = {24, 23, 22, 21},
    .enable = 25,
    .supply = 28,
};

// One fuse: Dk low, the supply pin on the programming rail while the enable line pulses low,
// then back on the supply rail and let go with the enable line low.
constexpr TrainStep MH74S571_TRAIN[] = {
    {TrainStep::lines},
    {TrainStep::supply_on, PIN_VCC},
    {TrainStep::wait_us, 10},
    {TrainStep::enable_high},
    {TrainStep::wait_us, 10},
    {TrainStep::supply_on, PIN_VPP},
    {TrainStep::wait_us, 500},
    {TrainStep::enable_low},
    {TrainStep::pulse_ms, 4},
    {TrainStep::enable_high},
    {TrainStep::wait_us, 500},
    {TrainStep::supply_off, PIN_VPP},
    {TrainStep::supply_on, PIN_VCC},
    {TrainStep::wait_us, 10},
    {TrainStep::wait_us, 1000},   // the supply back on the supply rail
    {TrainStep::enable_low},
    {TrainStep::wait_us, 10},
    {TrainStep::wait_ms, 1},      // the enable line low before the supply is let go
    {TrainStep::supply_off, PIN_VCC},
};

constexpr DeviceType TESLA_TYPES[] = {
    {"MH74S571", 512, 50, 206, MH74S571_PINS, MH74S571_TRAIN},
};

constexpr bool all_valid(std::span<const DeviceType> types) {
    for (const DeviceType& t : types)
        if (!device_type_valid(t)) return false;
    return true;
}
static_assert(all_valid(TESLA_TYPES));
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
    if (m < 0 || static_cast<size_t>(m) >= g_device.library.size()) m = 0;
    if (t < 0 || t >= g_device.library[static_cast<size_t>(m)].type_count) t = 0;
    selection_set(m, t);
}

const Manufacturer& selected_manufacturer() {
    selection_correct();
    return g_device.library[static_cast<size_t>(g_device.manufacturer_index)];
}

const DeviceType& selected_type() {
    const Manufacturer& m = selected_manufacturer();
    return m.types[g_device.type_index];
}
