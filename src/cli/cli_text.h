// The command line's text: every message is a std::string made by one formatter that the
// compiler checks against its arguments and that is as long as its text, however long the
// file names in it; and one writer of a message line.
#pragma once
#include <cstdio>
#include <string>

// The text printf would write.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "bprom: ", the text, a line end, on stream.
void cli_message(std::FILE* stream, const std::string& text);

// The whole text onto the stream (then, with cli_flush, to its file); false when it could not.
// The cause of the first failure of each stream is kept for cli_take_write_error, since the
// stream's later calls no longer say it.
bool cli_write(std::FILE* stream, const std::string& text);
bool cli_flush(std::FILE* stream);
// The cause of the first write to the stream that failed since the last call, 0 for none (EIO
// when only the stream's error flag tells of one); forgotten then.
int cli_take_write_error(std::FILE* stream);
