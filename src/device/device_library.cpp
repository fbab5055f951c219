#include "device/device_library.h"

#include <array>

#include "card/card_registers.h"

namespace {
// One fuse of the TESLA MH74S571 and MH74S287: Dk low, the supply pin on the programming rail
// while the enable line pulses low, then back on the supply rail and let go with the enable
// line low.
constexpr TrainStep TESLA_TRAIN[] = {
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

// The 16-pin package on socket pins 13 to 28 (device pin n on socket pin 12 + n).
constexpr DevicePins MH74S571_PINS = {
    .address = {17, 18, 19, 16, 15, 14, 13, 27, 26},
    .data = {24, 23, 22, 21},
    .enable = 25,
    .supply = 28,
};

// The same family's 256 x 4 in the same package: the MH74S571's pins, but device pin 14 (socket
// pin 26, the MH74S571's A8) is a second active-low enable /CE2, held low through every access.
constexpr DevicePins MH74S287_PINS = {
    .address = {17, 18, 19, 16, 15, 14, 13, 27},
    .data = {24, 23, 22, 21},
    .enable = 25,
    .supply = 28,
    .held = {{.pin = 26, .level = 0}},
};

constexpr DeviceType TABLE[] = {
    {
        .manufacturer = "TESLA",
        .name = "MH74S571",
        .word_count = 512,
        .address_lines = 9,
        .data_lines = 4,
        .pins = MH74S571_PINS,
        .vcc_code = 50,
        .vpp_code = 206,
        .train = TESLA_TRAIN,
        .rest_ms = 14,
        .pulse_warn_us = 5000,
        .pulse_stop_us = 10000,
        .retries = 2,
        .blank_word = 0x0,
        .source = "TESLA data sheet MH74S571",
    },
    // The maker gives the two one programming procedure: the same train and levels.
    {
        .manufacturer = "TESLA",
        .name = "MH74S287",
        .word_count = 256,
        .address_lines = 8,
        .data_lines = 4,
        .pins = MH74S287_PINS,
        .vcc_code = 50,
        .vpp_code = 206,
        .train = TESLA_TRAIN,
        .rest_ms = 14,
        .pulse_warn_us = 5000,
        .pulse_stop_us = 10000,
        .retries = 2,
        .blank_word = 0x0,
        .source = "TESLA data sheets MH74S287 and MH74S571",
    },
};

template <size_t N>
constexpr std::array<Manufacturer, N> manufacturers_of(std::span<const DeviceType> table) {
    std::array<Manufacturer, N> list{};
    size_t m = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0 && device_type_detail::same_text(table[i].manufacturer, table[i - 1].manufacturer)) {
            ++list[m - 1].type_count;
            continue;
        }
        Manufacturer& e = list[m++];
        for (size_t c = 0; c < sizeof e.name && table[i].manufacturer[c]; ++c) e.name[c] = table[i].manufacturer[c];
        e.type_count = 1;
        e.types = &table[i];
    }
    return list;
}

static_assert(device_table_problem(TABLE) == nullptr, "the device table holds an entry it cannot use");

constexpr auto MANUFACTURERS = manufacturers_of<device_type_detail::manufacturers_in(TABLE)>(TABLE);
}  // namespace

constexpr std::span<const DeviceType> DEVICE_TABLE = TABLE;
constexpr std::span<const Manufacturer> DEVICE_LIBRARY = MANUFACTURERS;

constinit DeviceState g_device;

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

bool library_find(std::string_view name, int16_t& manufacturer_index, int16_t& type_index) {
    for (size_t m = 0; m < g_device.library.size(); ++m)
        for (int16_t t = 0; t < g_device.library[m].type_count; ++t)
            if (device_type_detail::same_name(name, g_device.library[m].types[t].name)) {
                manufacturer_index = static_cast<int16_t>(m);
                type_index = t;
                return true;
            }
    return false;
}
