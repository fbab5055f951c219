// bprom map FILE [--against IMAGE] [--svg FILE]: the fuse map of a file's image.
#pragma once
#include "cli/cli.h"

// Draws the map of the request's file on standard output (coloured where io says so), and as
// an SVG picture where --svg names a file ("-": on standard output, instead of the text).
// Touches no card. CLI_SUCCESS, or CLI_USAGE when a file cannot be read or written.
int cli_map(const CliRequest& request, CliStreams& io);
