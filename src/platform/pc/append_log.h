// A file opened as a log is, by the port log and the command line's production log alike:
// appended to (O_APPEND, so that several programs can share it without torn lines), made
// when missing (never its folder), a character device taken as it is, a FIFO only when
// someone reads it (never waited for), and never a directory, a block device (a disk) or a
// socket.
#pragma once
#include <string>

// The descriptor, or -1 with one line in error naming the file as what ("the port log").
int append_log_open(const std::string& path, const std::string& what, std::string& error);
// The whole text in one write, as a line must go to a shared log; false with the reason.
bool append_log_write(int fd, const std::string& text, std::string& error);
void append_log_close(int fd);
