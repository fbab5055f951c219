// bprom map [FILE] [--against IMAGE] [--svg FILE] [--margins]: the fuse map of the chip in the
// socket, read as read reads it, or of a file's image.
#pragma once
#include "cli/cli.h"

// Draws the map on standard output (coloured where io says so), and as an SVG picture where
// --svg names a file ("-": on standard output, instead of the text). Without the request's
// file, of the chip read on run (the card's run of the command): the bits the passes read
// differently shown as such, and with --margins those that read otherwise at the low or the
// high supply; read's exit codes, and 1 too where a fuse reads otherwise there. With the file,
// of its image, touching no card: CLI_SUCCESS, or CLI_USAGE when a file cannot be read or
// written.
int cli_map(const CliRequest& request, CliStreams& io, EngineRun* run);
