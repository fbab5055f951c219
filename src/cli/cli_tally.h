// bprom tally LOG...: a tray's summary from production logs, as text or as one JSON object.
// Every line is read strictly as JSON; a line that is not a run (torn, not JSON, no command
// or result) is counted and named, never fatal. Runs are grouped by command and image; within
// a group a serial's last run says what its chip came to, and a run without a serial is a chip
// of its own.
#pragma once
#include "cli/cli.h"

// Lines named on standard error, at most; the count is always given.
constexpr size_t TALLY_LINES_NAMED = 16;

// CLI_SUCCESS, or CLI_USAGE when a log could not be read (the others are summed up all the
// same).
int cli_tally(const CliRequest& request, CliStreams& io);
