// bprom identify FILE... --dat LIST, and read --dat LIST: a dump named from ROM lists.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/dos/xml_stream.h"

// A list of --dat opened ahead of its reading ("-" is standard input).
struct CliRomList {
    std::string name;     // as the messages name it
    XmlSource source;
    XmlFailure failure;   // why it could not be opened
    bool opened = false;
    bool closed = false;  // standard input, closed when the program started
};
// Every list of the request, opened in its order; one that cannot be is kept with its failure.
std::vector<CliRomList> cli_open_rom_lists(const CliRequest& request, CliStreams& io);

// Each file's image looked up in every list: a line on standard output for each ROM it is
// (FILE: set/rom (size, status) "description"), or a message with the nearest sizes the lists
// hold. CLI_SUCCESS when each file matched, CLI_MISMATCH when one did not, CLI_USAGE when a
// file or a list could not be read or a list is not well-formed (named with its line).
int cli_identify(const CliRequest& request, CliStreams& io);

// read --dat: before the card is touched, each list was opened; CLI_USAGE with the line said
// for the first that was not.
int cli_rom_lists_readable(const std::vector<CliRomList>& lists, CliStreams& io);
// read --dat: the words read looked up in the lists, one line on standard error with the
// matches or "no match"; read's exit code is not changed by it.
void cli_report_rom_matches(const CliRequest& request, CliStreams& io, std::vector<CliRomList>& lists,
                            std::span<const uint8_t> words);
