/*
 * Puts device and socket state back to defaults, the built-in library included.
 */
#include "device/device_library.h"
#include "device/socket.h"

void device_reset() {
    g_device = DeviceState{};
    g_socket = SocketState{};
}
