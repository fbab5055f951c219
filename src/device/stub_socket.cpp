// Interim: replaced by the socket access work.
#include "device/socket.h"

const int8_t DevicePins[DEVICE_LINES] = {17, 18, 19, 16, 15, 14, 13, 27, 26, 24, 23, 22, 21};
SocketState g_socket;
void socket_power(int) {}
// Only the address is remembered; no pin is driven.
void socket_set_address(uint32_t a) { g_socket.last_address = a; }
void socket_set_address_data(uint32_t a, uint8_t) { g_socket.last_address = a; }
// Each read gives 0, whatever address was set.
uint8_t socket_read_data() { return 0; }
