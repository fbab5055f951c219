// What the command line's commands share around the run engine: the command in progress (what
// the signal hooks and the production log need of it), the observer that draws the progress
// line and says the pulse warnings and the job-control stops, the card opened for a run, the
// lines a stopped run ends with, and the summary and data lines.
#pragma once
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_files.h"
#include "cli/cli_log.h"
#include "cli/cli_progress.h"
#include "cli/cli_results.h"
#include "device/run_diagnoses.h"
#include "device/run_engine.h"

// The progress line, the pulse warnings and the job-control stops of a run, on err.
class CliObserver : public RunObserver {
public:
    void phase_begins(const RunRecord& r) override;
    void progress(const RunRecord& r) override;
    void powered_down(const RunRecord& r) override;
    void pulse_given(const RunRecord& r, const PulseRecord& p, PulseVerdict verdict) override;
    void paused(const RunRecord& r, int sig) override;
    void resumed(const RunRecord& r, int sig) override;
};

// The command in progress: program-wide from cli_execute's start to its end, so that a
// termination signal can say where the run stopped, leave no temporary behind and log the run.
struct CliCommandState {
    const CliRequest* request = nullptr;
    std::FILE* err = nullptr;
    Progress* progress = nullptr;
    CliOutput* output = nullptr;    // read's output, opened before the run
    EngineRun* run = nullptr;       // the command's run on the card, once it has one
    const char* doing = "run";      // "read", "program", "verify", "blank check"
    // The production log: its descriptor (-1: none; else the request's log) and the run's line
    // as far as the command knows it, its outcome noted as the command finds it; ended once, by
    // the log's line and the serial's, for a command that touches the card.
    int log_fd = -1;
    CliLogRecord log;
    uint64_t started_us = 0;
    bool ended = false;
};
extern CliCommandState g_command;

// The command's output as g_command's while this lives: a stop on the way leaves no temporary
// of it behind, and one after the function that owns the output has returned finds none.
class HeldOutput {
public:
    explicit HeldOutput(CliOutput& output) { g_command.output = &output; }
    ~HeldOutput() { g_command.output = nullptr; }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
};

// One more outcome of the command, for its result word: of two, the one that ranks first.
void note_result(RunResult result);

// The run engine's policy for the request on the type: read-backs and retries, every word
// compared, the pulse watchdog, the card asked for after each power-down.
RunPolicy cli_policy(const CliRequest& r, const DeviceType& type);
// The card at its base, ours until the command ends, found by the interactive program's
// detection and reset as its start-up leaves it. CLI_SUCCESS, or CLI_HARDWARE with the line said.
int card_open(CliStreams& io);
// The end of a run the engine stopped (a fault, the watchdog, a card that went away): the
// progress line and read's temporary gone, the lines said, the result word noted; the exit code.
int run_stopped(const EngineRun& run, CliStreams& io);

// The summary line, left out with -q.
void summary(const CliRequest& r, CliStreams& io, const std::string& text);
// What the words show beyond their differences, a line each; warnings, so -q keeps them. The
// log lists them too.
void report_diagnoses(CliStreams& io, const std::vector<Diagnosis>& list);
// The data lines of a run, at most max of them (0: all). A failed write of them is no failure
// of the run, whose exit code says its result (a reader such as head may take only the first);
// but lines for a standard output that was closed from the start are said not written: false.
bool print_lines(CliStreams& io, const std::vector<std::string>& lines, int max);
// How many of count lines are listed under --max-errors max (0: all).
size_t listed(size_t count, int max);

// The chip's words of the run's range (the type's words), a span of a record's array.
std::span<const uint8_t> chip_words(const uint8_t (&words)[SOCKET_WORDS]);
// The words of the image, for the passes' comparisons.
std::span<const uint8_t> image_words(const ChipImage& image);
// The sum of the chip's words. Their CRC-32 and SHA-1 are the digests of the same bytes, the
// binary image of a word a byte, bits 4-7 zero, as ROM collections catalogue 4-bit PROMs.
uint16_t checksum_of(std::span<const uint8_t> words);
// "03A: unstable, read 5 4 5": a word that read's passes read differently, with each pass's.
std::string unstable_text(uint32_t word, std::span<const uint8_t> reads);
// The same of a word of the record, with every read it had (reads_of).
std::string unstable_word_text(const RunRecord& rec, uint32_t word);
// The bits that some pass found otherwise than the image wants them, and those of also (a
// program's fuses that did not blow), for the log; differences are the result differs.
void note_failed_bits(std::span<const uint8_t> image, std::span<const LevelPass> passes, const uint8_t* also = nullptr);
// The file's image, for the log.
void note_file_image(const ChipImage& image);

// The chip read as read reads it, for every command that reads it whole (read, map): the card
// taken, the passes voted, what the words show (the log told of it). CLI_SUCCESS with chip
// filled, its code the one read exits with for what was read (1 for words that changed
// between passes, or for every word F unless --empty-ok); else the exit code of a read
// that could not be had, its lines said. levels: the chip read at each of them too, after the
// passes (map --margins), into the run's record.levels; image: the words the chip should hold,
// where there are some (map --against), for the diagnoses that compare with it.
struct ChipRead {
    std::span<const uint8_t> words;   // the vote, the type's words (in the run's record)
    std::vector<Diagnosis> diagnoses;
    bool empty = false;               // every word F, not taken with --empty-ok: exit 1
    int code = CLI_SUCCESS;
};
int chip_read(const CliRequest& r, CliStreams& io, EngineRun& run, ChipRead& chip,
              std::span<const SupplyLevel> levels = {}, std::span<const uint8_t> image = {});
// What read says of the chip once its data is out: the unstable words, then the diagnoses and
// why every word F fails the read.
void chip_read_report(const CliRequest& r, CliStreams& io, const EngineRun& run, const ChipRead& chip);

// The commands.
int run_check(const CliRequest& r, CliStreams& io);
int run_read(const CliRequest& r, CliStreams& io, EngineRun& run);
int run_blank(const CliRequest& r, CliStreams& io, EngineRun& run);
int run_verify(const CliRequest& r, CliStreams& io, EngineRun& run);
int run_program(const CliRequest& r, CliStreams& io, EngineRun& run);
