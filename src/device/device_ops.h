// Program, read and verify (main menu keys P, R and V).
#pragma once

void device_program();
void device_read();
void device_verify();
