// bprom identify FILE... --dat LIST, and read --dat LIST: a dump named from ROM lists.
#pragma once
#include <span>

#include "cli/cli.h"

// Each file's image looked up in every list: a line on standard output for each ROM it is
// (FILE: set/rom (size, status) "description"), or a message with the nearest sizes the lists
// hold. CLI_SUCCESS when each file matched, CLI_MISMATCH when one did not, CLI_USAGE when a
// file or a list could not be read or a list is not well-formed (named with its line).
int cli_identify(const CliRequest& request, CliStreams& io);

// read --dat: before the card is touched, each list can be opened; CLI_USAGE with the line
// said when one cannot.
int cli_rom_lists_readable(const CliRequest& request, CliStreams& io);
// read --dat: the words read looked up in the lists, one line on standard error with the
// matches or "no match"; read's exit code is not changed by it.
void cli_report_rom_matches(const CliRequest& request, CliStreams& io, std::span<const uint8_t> words);
