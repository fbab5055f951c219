// The device in the socket as nine address lines, four data lines, an enable line (pin 25)
// and a supply pin (pin 28).
#pragma once
#include <cstdint>

constexpr int DEVICE_LINES = 13;
extern const int8_t DevicePins[DEVICE_LINES];   // A0..A8, D0..D3
constexpr int16_t PIN_ENABLE = 25;
constexpr int16_t PIN_SUPPLY = 28;

struct SocketState {
    uint32_t last_address = 0xFFFFFFFFu;
};
extern SocketState g_socket;

void socket_power(int on);
void socket_set_address(uint32_t address);
void socket_set_address_data(uint32_t address, uint8_t data);
uint8_t socket_read_data();
