// The command line for scripts: bprom read|program|verify|blank|check, with data lines on
// standard output, messages on standard error and exit codes a script can trust. It stands
// beside the main program (app/), on the same card, device steps and file readers, and needs
// no terminal: its streams may be files or pipes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "buffer/file_readers.h"
#include "device/run_engine.h"

// The exit codes.
constexpr int CLI_SUCCESS = 0;
constexpr int CLI_MISMATCH = 1;   // does not match, is not blank, reads unstably (from pass to pass, or at the
                                  // low or the high supply), cannot be programmed as asked
constexpr int CLI_USAGE = 2;      // a usage error, a file that cannot be read or written or holds a bad record,
                                  // an image for program that is not a 4-bit image
constexpr int CLI_HARDWARE = 3;   // no card at the base, no permission for the ports, a hardware fault
// 128 + n: stopped by signal n.

enum class CliCommand { none, read, program, verify, blank, check, tally, identify, map, list };

// The supply levels of a verify at the low and the high supply, in tenths of a volt (the code
// the socket is powered up at: 45 is 4.5 V), and the ranges the options take.
constexpr int16_t VCC_LOW_DEFAULT = 45, VCC_LOW_MIN = 40, VCC_LOW_MAX = 49;
constexpr int16_t VCC_HIGH_DEFAULT = 55, VCC_HIGH_MIN = 51, VCC_HIGH_MAX = 60;

struct CliRequest {
    CliCommand command = CliCommand::none;
    std::string file;                   // the operand; "-" is standard input or output
    std::string type;                   // -t: the device type's name; "": the settings file's selection
    std::optional<FileFormat> format;   // -f; else by extension, else by content
    uint32_t offset = 0;                // the file address of chip word 0
    std::optional<uint16_t> io_base;    // else the settings file's, else 2E0
    bool no_verify = false;
    bool margins = false;               // verify, map: also at the low and the high supply
    bool no_margins = false;            // program: the final verify at the nominal supply only
    int16_t vcc_low = VCC_LOW_DEFAULT;  // tenths of a volt
    int16_t vcc_high = VCC_HIGH_DEFAULT;
    bool supply_given = false;          // --vcc-low or --vcc-high
    int retries = -1;                   // program: extra rounds of pulses; -1: the type's budget
    int passes = 2;                     // read, map: whole reads of the chip, 1 to 9
    bool empty_ok = false;              // read, map: every word F is no failure
    bool dry_run = false;
    bool force = false;                 // program: an image whose bits 4-7 vary, bits 0-3 only
    bool clip = false;                  // program: data outside the chip left out
    bool size_ok = false;               // program: a binary file of another length than the chip's
    int max_errors = 16;                // 0 lists all
    bool quiet = false;
    std::string log;                    // --log, else BPROM_LOG: the production log; "": none
    std::string serial;                 // --serial, else BPROM_SERIAL: the chip's; "": none
    // The operands of a command that takes one or more: tally's logs, identify's images (file
    // is the first).
    std::vector<std::string> files;
    bool json = false;                  // tally: one JSON object
    std::vector<std::string> dat;       // --dat, each time it is given: ROM lists
    std::string against;                // map --against: the image the map compares with
    std::string svg;                    // map --svg: the map as an SVG picture too
    bool help = false;
    bool version = false;
};

// The arguments after the program's name. False with one line in error (without "bprom: ")
// naming what is wrong.
bool cli_parse(const std::vector<std::string>& args, CliRequest& out, std::string& error);
// check, tally, identify and map FILE read files only, and list the library: they take no
// port and make no simulated card.
bool cli_uses_card(const CliRequest& request);
// A chip's serial as the log and the line after a run name it: printable UTF-8 text, without
// control characters (which would change what a terminal shows of the line). False with the
// reason in error, naming the serial as what ("--serial", "BPROM_SERIAL").
bool cli_serial_check(const std::string& serial, const char* what, std::string& error);
// The command's word ("read"); "" for none.
const char* cli_command_name(CliCommand command);

std::string cli_usage();   // the synopsis: commands and options
// The synopsis, the exit codes and the environment: environment_lines, the table of the
// variables that the configuration above this layer reads.
std::string cli_help(const std::string& environment_lines);

// The widest line of the help: it reads whole in an 80-column terminal.
constexpr size_t HELP_WIDTH = 80;

// One line of a usage table: left in the first column, the meaning from the column after it,
// its words wrapped to HELP_WIDTH (a '\n' in the meaning continues it there on the next line
// too). Every table of the help is laid out by it, the configuration's table of variables too,
// so that they line up.
std::string usage_table_line(const std::string& left, const char* meaning);

struct CliStreams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool err_is_terminal = false;   // the progress line is drawn only on a terminal
    bool out_colour = false;        // map colours its cells: standard output a terminal, NO_COLOR unset
    // The terminal's width for the progress line; 0: asked of the terminal at each line.
    int err_columns = 0;
    // Closed when the program started (they then hold /dev/null, read-only): a command that
    // needs one says so instead of reading nothing or writing into the void.
    bool in_closed = false;
    bool out_closed = false;
};

// What follows the line of a usage error, as the tools of the system say it.
constexpr const char* CLI_TRY_HELP = "Try 'bprom --help' for more information.\n";

// Parses the arguments and answers what needs no configuration: a usage error (one line and
// CLI_TRY_HELP on err, code 2), --help and --version (on out, code 0). True when a command is
// to run, with the request filled.
// environment_lines go into --help.
bool cli_start(const std::vector<std::string>& args, CliStreams& io, CliRequest& request, int& code,
               const std::string& environment_lines = "");
// Runs a command on the configuration in force; its exit code. A termination signal ends the
// program from the waits, with the socket powered down, through program_exit (128 + n).
int cli_execute(const CliRequest& request, CliStreams& io);
// What a command, --help or --version leaves on its streams, flushed, as the exit code has it:
// output to standard output or standard error that could not be written whole is one line on
// standard error (where that can still be written) and code 2, unless the code already tells
// of trouble; a reader that went away (a broken pipe) ends it quietly with 128 + SIGPIPE, as a
// filter ends. Otherwise code itself.
int cli_finish_output(CliStreams& io, int code);
// Both, as the program does after putting its configuration in force.
int cli_run(const std::vector<std::string>& args, CliStreams& io, const std::string& environment_lines = "");

// program's final passes as the request asks for them: none (--no-verify), one at the nominal
// supply (--no-margins), or one at the low and one at the high supply (the default).
FinalVerify cli_final_verify(const CliRequest& request);
