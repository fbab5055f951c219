// The command line's files: a file read whole into a chip image by the load screen's record
// rules, and the chip's words written as a file.
#pragma once
#include <cstdint>
#include <string>

#include "buffer/file_readers.h"
#include "cli/cli.h"
#include "device/device_type.h"

// The words of the chip: the selected type's word count, at most SOCKET_WORDS.
uint32_t cli_chip_words();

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
    uint64_t high_bits = 0;    // bytes inside it with any of bits 4-7 set
    FileFormat format = FileFormat::binary;
};

// The name of the operand in messages: the file's name, or "(standard input)" or
// "(standard output)" for "-".
std::string cli_input_name(const std::string& file);
std::string cli_output_name(const std::string& file);

// "1 byte", "2 bytes": the word for a count.
inline const char* cli_plural(uint64_t n, const char* one, const char* more) { return n == 1 ? one : more; }

// Reads the request's file (standard input for "-") into image, in the format of -f, else of
// its extension, else of its content. Says why on err when it cannot: a file that cannot be
// read, a bad record (NAME:LINE: why), no byte inside the chip; the warnings (bytes outside
// the chip, bits 4-7) are said either way. CLI_SUCCESS or CLI_USAGE.
int cli_load_image(const CliRequest& request, CliStreams& io, ChipImage& image);

// The format of a file written: -f, else its extension, else binary ("-": binary unless -f).
FileFormat cli_output_format(const CliRequest& request);
// Writes the chip's words (the first cli_chip_words of words) to the request's file (standard
// output for "-"): a file goes to a temporary file beside it, renamed over it when complete.
// Says why on err when it cannot. CLI_SUCCESS or CLI_USAGE.
int cli_write_words(const CliRequest& request, CliStreams& io, const uint8_t (&words)[SOCKET_WORDS]);

// The format named by a file's extension, if it names one (.hex .ihx .ihex .ihe, .s19 .s28
// .s37 .srec .mot .s, .bin).
bool cli_format_of_extension(const std::string& path, FileFormat& format);
// The format of a file's content: the first non-blank character ':' is Intel HEX, 'S' and a
// digit Motorola S, anything else binary.
FileFormat cli_format_of_content(std::string_view content);
const char* cli_format_name(FileFormat format);   // "binary", "Intel HEX", "Motorola S"
