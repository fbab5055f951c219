// A file opened as a log is, by the port log and the command line's production log alike:
// appended to (O_APPEND, so that several programs can share it without torn lines), made
// when missing (never its folder), a character device taken as it is, a FIFO only when
// someone reads it (never waited for), and never a directory, a block device (a disk) or a
// socket. A regular file is opened for reading as well, so that its writer can read its last
// byte through its own descriptor; a FIFO or a device for writing only.
#pragma once
#include <string>
#include <string_view>

// The descriptor, or -1 with one line in error naming the file as what ("the port log").
int append_log_open(const std::string& path, const std::string& what, std::string& error);

// Whole lines appended so that every line of a shared log stays whole. To a regular file: in
// one write, under an exclusive flock of the file (waited for a few seconds at most, then
// without it), after a line end where an earlier writer left a fragment; a write that goes in
// only in part is cut off again at the offset where it began, unless something else was
// appended after it meanwhile. To a FIFO or a character device: written as it goes, nothing
// ever cut off. A FIFO whose reader has gone fails the write (EPIPE) and a file-size limit
// (EFBIG), never ending the program by SIGPIPE or SIGXFSZ.
// False with error saying why and what of the text is in the file and what is not.
bool append_log_write(int fd, std::string_view text, std::string& error);
void append_log_close(int fd);
