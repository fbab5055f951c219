// A device library of a test's own types in place of the built-in one, for as long as it
// lives: one manufacturer, "TEST", with the types given, the first one selected.
#pragma once
#include <vector>

#include "device/device_library.h"

class LibraryMaker {
public:
    explicit LibraryMaker(std::vector<DeviceType> types) : types_(std::move(types)) {
        manufacturer_ = {"TEST", static_cast<int16_t>(types_.size()), types_.data()};
        g_device.library = {&manufacturer_, 1};
        selection_set(0, 0);
    }
    ~LibraryMaker() { g_device = DeviceState{}; }
    LibraryMaker(const LibraryMaker&) = delete;
    LibraryMaker& operator=(const LibraryMaker&) = delete;

private:
    std::vector<DeviceType> types_;
    Manufacturer manufacturer_{};
};
