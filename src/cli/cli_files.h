// The command line's files: a file read whole into a chip image by the load screen's record
// rules, and the chip's words written as a file.
#pragma once
#include <cstdint>
#include <string>

#include "buffer/file_readers.h"
#include "cli/cli.h"
#include "device/device_type.h"
#include "platform/dos/file_replace.h"

// The words of the chip: the selected type's word count, at most SOCKET_WORDS.
uint32_t cli_chip_words();

// Address ranges, merged as they come in any order, the lowest few kept: where a file's data
// lies outside the chip. A file of a great many scattered ranges keeps those below a cut,
// exactly, at most KEPT of them; what lies at or above the cut is only known to be there.
struct AddressRanges {
    static constexpr int KEPT = 8;
    uint64_t first[KEPT] = {}, last[KEPT] = {};
    int count = 0;
    uint64_t cut = UINT64_MAX;   // nothing at or above it is kept (no file address reaches it)
    bool more = false;           // something at or above the cut was added
    void add(uint64_t from, uint64_t to);
};
// "200-2FF" or "000-07F, 200-2FF, ...": at least three hexadecimal digits each.
std::string address_ranges_text(const AddressRanges& ranges);

// A file's bytes as the chip's words: word = file address - offset, each the low four bits
// of the file's byte; a word the file does not give is blank (0). Room for the socket's
// most; the chip's words are the first word_count.
struct ChipImage {
    uint8_t words[SOCKET_WORDS] = {};
    bool given[SOCKET_WORDS] = {};
    uint8_t high[SOCKET_WORDS] = {};   // bits 4-7 of the byte given for each word, in bits 0-3
    uint32_t word_count = 0;
    unsigned given_count = 0;
    uint64_t outside = 0;      // bytes outside the chip, ignored
    AddressRanges outside_at;  // their file addresses
    uint64_t high_bits = 0;    // bytes inside it with any of bits 4-7 set
    uint64_t data_low = UINT64_MAX, data_high = 0;   // the file addresses of all its data, in or out
    FileFormat format = FileFormat::binary;
};

// The name of the operand in messages: the file's name, or "(standard input)" or
// "(standard output)" for "-".
std::string cli_input_name(const std::string& file);
std::string cli_output_name(const std::string& file);

// "1 byte", "2 bytes": the word for a count.
inline const char* cli_plural(uint64_t n, const char* one, const char* more) { return n == 1 ? one : more; }

// The most an input may hold: far more than any image of a chip in the socket. A larger one is
// refused as soon as it passes this, without reading the rest (a regular file's length says so
// before any of it is read).
constexpr uint64_t INPUT_LIMIT = uint64_t{1} << 30;

// Reads the request's file (standard input for "-") into image, in the format of -f, else of
// its extension, else of its content, record by record as it comes: in constant memory
// whatever its length. Says why on err when it cannot: a file that cannot be read or is larger
// than INPUT_LIMIT, a closed standard input, a bad record (NAME:LINE: why), no byte inside the
// chip (with where the file's data lies and what the --offset of its first byte does); the
// warning of bits 4-7 is said either way, but for identify (of data outside the chip,
// cli_image_fits says what it means).
// CLI_SUCCESS or CLI_USAGE.
int cli_load_image(const CliRequest& request, CliStreams& io, ChipImage& image);

// The format of a file written: -f, else its extension, else binary ("-": binary unless -f).
FileFormat cli_output_format(const CliRequest& request);

// Where read writes the chip's words, opened before the card is touched, so that an output
// that cannot be had is said before the read, not after it.
struct CliOutput {
    // A standard stream: "-", or a name of the very file standard output or standard error
    // is (/dev/stdout, /proc/self/fd/1, ...): written through it, so that it appends, keeps
    // what surrounds it and works into a pipe.
    std::FILE* stream = nullptr;
    // Otherwise the file: a regular file gets a temporary beside it, renamed over it when
    // complete; a device or a FIFO is written in place.
    FileReplacement file;
};
// Opens the request's output, as a tool that opens its output would (a read-only file is
// refused, a link is written through, a writable file in a folder that takes no new file is
// rewritten in place); a directory, a block device, a socket, a FIFO that nobody reads and a
// closed standard output are refused, and so is a link or a file that another user planted in a
// shared folder. Says why on err. CLI_SUCCESS or CLI_USAGE.
int cli_open_output(const CliRequest& request, CliStreams& io, CliOutput& output);
// Writes the chip's words (the first cli_chip_words of words) to the output opened. Says why
// on err when it cannot. CLI_SUCCESS or CLI_USAGE.
int cli_write_words(const CliRequest& request, CliStreams& io, CliOutput& output, const uint8_t (&words)[SOCKET_WORDS]);
// The same for any output the command line writes, named file ("-": standard output):
// if_closed says what a closed standard output leaves undone ("nothing was read").
int cli_open_named_output(const std::string& file, CliStreams& io, CliOutput& output, const char* if_closed);
int cli_write_text(const std::string& file, CliStreams& io, CliOutput& output, const std::string& text);

// The format named by a file's extension, if it names one (.hex .ihx .ihex .ihe, .s19 .s28
// .s37 .srec .mot .s, .bin).
bool cli_format_of_extension(const std::string& path, FileFormat& format);
// The format of a file's content: the first non-blank character (after a byte-order mark)
// ':' is Intel HEX, 'S' and a digit Motorola S, anything else binary.
FileFormat cli_format_of_content(std::string_view content);
const char* cli_format_name(FileFormat format);   // "binary", "Intel HEX", "Motorola S"
