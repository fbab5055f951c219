// The command line's text: every message is a std::string made by one formatter that the
// compiler checks against its arguments and that is as long as its text, however long the
// file names in it; and one writer of a message line.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// Whether text[i] begins a C1 control (U+0080 to U+009F: C2 80 to C2 9F in UTF-8), which a
// terminal may act on as it does on ESC.
bool c1_control_at(std::string_view text, size_t i);
// The length of the valid UTF-8 sequence at s[i], 0 when there is none (a stray byte, an
// overlong form, a surrogate, past U+10FFFF).
size_t utf8_sequence(std::string_view s, size_t i);

// The items as one list: "a", "a and b", "a, b and c"; with last " or ": "a, b or c".
std::string list_text(const std::vector<std::string>& items, const char* last = " and ");

// A text from a file (a ROM list, a production log) on one line, safe for a terminal: its runs
// of white space and of control characters (C0, DEL, C1) one blank, none at either end.
std::string one_line(std::string_view text);
