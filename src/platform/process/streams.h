// The standard streams as the program needs to know them: closed ones made safe at start,
// a terminal's width, and whether a path names a stream's own file.
#pragma once
#include <cstdio>
#include <string>

// At start, before anything else opens a file: each of descriptors 0, 1 and 2 that is closed
// gets /dev/null, opened for reading only, so that no file the program opens later takes its
// number (a message would land in it) and a write to a closed stream fails instead of
// vanishing. Which of them were closed is kept for stream_was_closed. Once.
void streams_open_closed();
// Descriptor fd (0, 1 or 2) was closed when the program started.
bool stream_was_closed(int fd);

// True when the stream is a terminal (a progress line is drawn only there).
bool stream_is_terminal(std::FILE* stream);
// The width of the terminal the stream is on, 0 when it is none or does not say.
int stream_terminal_columns(std::FILE* stream);

// The bytes a regular file holds from where the stream stands; -1 when the stream is not on a
// regular file (a pipe, a terminal, a device: its length is known only at its end).
long long stream_bytes_left(std::FILE* stream);

// True when host_path (links followed) is the very file that the stream's descriptor has
// open: the same device and inode ("/dev/stdout", "/proc/self/fd/1" or its own name).
bool stream_is_file(std::FILE* stream, const std::string& host_path);

// True when the open descriptor fd is the terminal of the program's own standard streams, or
// the controlling terminal as /dev/tty names it: the one the screens are drawn on.
bool descriptor_is_own_terminal(int fd);
