// The device in the socket as nine address lines, four data lines, an enable line (pin 25)
// and a supply pin (pin 28).
#pragma once
#include <cstdint>

constexpr int DEVICE_LINES = 13;
extern const int8_t DevicePins[DEVICE_LINES];   // A0..A8, D0..D3
constexpr int16_t PIN_ENABLE = 25;
constexpr int16_t PIN_SUPPLY = 28;
// Nine address lines: the words a device in the socket can have.
constexpr uint32_t SOCKET_WORDS = 1u << 9;

// The settle times of the socket operations, which the run times are made of.
constexpr unsigned POWER_SETTLE_MS = 100;   // twice in each socket_power
constexpr unsigned READ_SETTLE_MS = 30;     // at the end of each socket_read_data

struct SocketState {
    uint32_t last_address = 0xFFFFFFFFu;
};
extern SocketState g_socket;

void socket_power(int on);
void socket_set_address(uint32_t address);
void socket_set_address_data(uint32_t address, uint8_t data);
uint8_t socket_read_data();
