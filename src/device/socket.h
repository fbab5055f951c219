// The device in the socket as a type's address lines, data lines, enable line, supply pin and
// held pins, each on the socket pin its entry names. Every operation takes the type it drives:
// the socket has no selection of its own.
#pragma once
#include <cstdint>

#include "device/device_type.h"

// The settle times of the socket operations, which the run times are made of.
constexpr unsigned POWER_SETTLE_MS = 100;   // twice in each socket_power
constexpr unsigned READ_SETTLE_MS = 30;     // at the end of each socket_read_data

struct SocketState {
    uint32_t last_address = 0xFFFFFFFFu;
};
extern SocketState g_socket;

// socket_power(type, 1) powers up at the type's supply code. From a power-up to the end of the
// next power-down the signals that would stop or end the process are held
// (platform/process/signals.h): a job-control stop waits for the next safe point between
// words, a fault powers the socket down on its way. The type's held pins go to their levels
// right after the power-up's reset, before the supply, and stay there to the power-down.
void socket_power(const DeviceType& type, int on);
// Powered up at another supply level (tenths of a volt: 45 is 4.5 V) by the same sequence: the
// level set, 100 ms, the supply pin on, the programming rail raised, 100 ms. A verify at the
// low and the high supply.
void socket_power_at(const DeviceType& type, int16_t vcc_code);
void socket_set_address(const DeviceType& type, uint32_t address);
void socket_set_address_data(const DeviceType& type, uint32_t address, uint8_t data);
uint8_t socket_read_data(const DeviceType& type);
