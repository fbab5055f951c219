// The full-screen hex editor: 24 dump lines of the buffer, a cursor over them, hex or ASCII
// entry written through to the buffer at once. Returns on Esc.
#pragma once
#include <cstdint>

// Edits from base up to the buffer's last byte. With a file-backed buffer the backing file
// must already be open for reading and writing.
void hex_editor(uint32_t base);
