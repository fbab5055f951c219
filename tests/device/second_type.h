// A second device type, made as the library would hold one: 256 words on eight address lines,
// pins, levels and a pulse train of its own. The simulated chip has the MH74S571's pinout,
// so this type is checked by its register traffic only.
#pragma once
#include "card/card_registers.h"
#include "device/device_type.h"

inline constexpr TrainStep SECOND_TRAIN[] = {
    {TrainStep::lines},
    {TrainStep::supply_on, PIN_VPP},
    {TrainStep::wait_us, 100},
    {TrainStep::enable_low},
    {TrainStep::pulse_ms, 2},
    {TrainStep::enable_high},
    {TrainStep::wait_us, 50},
    {TrainStep::supply_off, PIN_VPP},
    {TrainStep::wait_ms, 3},
};

inline constexpr DeviceType SECOND_TYPE = {
    .manufacturer = "TEST",
    .name = "TEST256",
    .word_count = 256,
    .address_lines = 8,
    .data_lines = 4,
    .pins = {.address = {3, 4, 5, 6, 7, 8, 10, 11}, .data = {9, 17, 33, 2}, .enable = 20, .supply = 32},
    .vcc_code = 45,
    .vpp_code = 190,
    .train = SECOND_TRAIN,
    .rest_ms = 3,
    .pulse_warn_us = 3000,
    .pulse_stop_us = 6000,
    .retries = 1,
    .blank_word = 0x0,
    .source = "a test's own",
};
