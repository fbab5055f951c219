// Interim: replaced by the program, read and verify operations and the selection screens.
#include "device/device_library.h"
#include "device/device_ops.h"

void device_program() {}
void device_program_nibble(uint32_t, uint8_t) {}
void device_read() {}
void device_verify() {}
