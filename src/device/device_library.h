// The built-in device library and the current selection.
#pragma once
#include <cstdint>
#include <span>

#include "device/device_type.h"

struct Manufacturer {
    char name[20];
    int16_t type_count;
    const DeviceType* types;
};

extern const Manufacturer DEVICE_LIBRARY[];
extern const int16_t MANUFACTURER_COUNT;
constexpr float VPROG_VOLTS = 21.0f;

// Program-wide state of the device subsystem: the library the selection indexes (the built-in
// one; a test may put its own types there) and the selection.
struct DeviceState {
    std::span<const Manufacturer> library{DEVICE_LIBRARY, static_cast<size_t>(MANUFACTURER_COUNT)};
    int16_t manufacturer_index = 0;
    int16_t type_index = 0;
};
extern DeviceState g_device;
// The device subsystem back to its start: the selection and the socket's address lines.
void device_reset();

// The only writer of the selection; a selection the library does not hold is corrected by
// selection_correct before it is used.
void selection_set(int16_t manufacturer_index, int16_t type_index);
void selection_correct();               // steps 1 and 2 of device_apply
const DeviceType& selected_type();      // corrects first, so it never reaches past the library
const Manufacturer& selected_manufacturer();
