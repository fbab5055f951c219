// The I/O base address screen (main menu key 5).
#pragma once

void io_base_screen();
