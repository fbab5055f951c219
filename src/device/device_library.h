// The built-in device library, its manufacturers and the current selection.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "device/device_type.h"

// One manufacturer with its types: a run of consecutive entries of the device table.
struct Manufacturer {
    char name[20];
    int16_t type_count;
    const DeviceType* types;
};

// Every type the program knows, one flat table of entries, a manufacturer's together.
extern const std::span<const DeviceType> DEVICE_TABLE;
// The manufacturers in the table's order, each with its types, as the selection screens list
// them: derived from the table.
extern const std::span<const Manufacturer> DEVICE_LIBRARY;
// The device panel's programming voltage: the same for every type (the level actually set is
// the type's vpp_code).
constexpr float VPROG_VOLTS = 21.0f;
// Program-wide state of the device subsystem: the library the selection indexes (the built-in
// one; a test may put its own types there) and the selection.
struct DeviceState {
    std::span<const Manufacturer> library = DEVICE_LIBRARY;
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

// The library's indexes of the type with this name, any case; false when it holds none.
bool library_find(std::string_view name, int16_t& manufacturer_index, int16_t& type_index);
