// A data buffer for a test, made through the buffer's own functions as the program makes
// one: sized with buffer_resize (file-backed by a far-memory limit of 0 while it is sized)
// and filled with buffer_put through buffer_open and buffer_close.
#pragma once
#include <cstdint>
#include <vector>

enum class Backing { memory, file };

// A buffer of size bytes holding bytes from address 0 on. Memory-backed, the bytes past them
// are 0x00. File-backed, the backing file C:\BUFF.TMP holds exactly bytes: shorter than the
// buffer when bytes is. Whatever the buffer held before is gone; the far-memory limit is
// left as it was.
void make_buffer(uint32_t size, Backing backing, const std::vector<uint8_t>& bytes);
// As large as bytes.
void make_buffer(Backing backing, const std::vector<uint8_t>& bytes);

// File-backed, with no backing file at all (as before the first read or load).
void make_buffer_without_backing_file(uint32_t size);
