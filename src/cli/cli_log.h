// The production log (--log FILE, BPROM_LOG): one JSON object a command run, on one line, so
// that a tray's yield can be counted from it and several programs can share it. A field that
// does not apply to the run is left out.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_json.h"
#include "cli/cli_results.h"

// A list of fuses as "03A.2" items (word 03A, bit 2): how many there are in all, and the first
// LOG_FUSES_LISTED of them in the order added.
constexpr size_t LOG_FUSES_LISTED = 16;
struct FuseList {
    unsigned count = 0;
    std::vector<std::string> first;
    void add(uint32_t word, unsigned bit);
    // Each bit set in bits, from bit 0 up.
    void add_bits(uint32_t word, uint8_t bits);
    bool empty() const { return count == 0; }
};

// What the run found on the chip, as the run's record gives it: the one part of the line that
// the run fills, so that it is filled from the run's result in one place.
struct CliRunOutcome {
    std::optional<RunResult> result;                  // unset: the exit code gives it
    std::optional<std::vector<uint8_t>> chip_image;   // what the chip held at the end, where the run read it
    std::optional<unsigned> fuses_blown, pulses;
    std::optional<unsigned> pulsed_unverified;        // a stopped run's fuses pulsed before the word's read-back
    std::optional<double> longest_pulse_ms;
    std::optional<std::vector<double>> margins;   // the supplies verified, in volts
    std::optional<unsigned> unstable_words;
    std::vector<std::string> diagnoses;   // the lines that named a pattern
    FuseList failed;                      // the bits that did not come out as asked
    FuseList marginal;                    // the fuses pulsed again after a margin verify
    bool stressed = false;                // the pulse watchdog stopped the run

    // One more outcome of the run: of two, the one that ranks first names the run.
    void note(RunResult r) { result = result ? run_result_first(*result, r) : r; }
};

struct CliLogRecord {
    int64_t started_ms = 0;               // the run's start, milliseconds since 1970 (UTC)
    std::optional<std::string> serial;    // --serial, BPROM_SERIAL
    std::string station;                  // the host's name
    std::string device;                   // the selected type's name
    std::string command;
    std::optional<std::string> file;      // the operand, as given
    std::optional<std::vector<uint8_t>> file_image;   // the image of the file, a word a byte
    int exit_code = 0;
    RunResult result = RunResult::ok;
    CliRunOutcome outcome;
    double seconds = 0;
};

// The object and its line end.
std::string cli_log_line(const CliLogRecord& record);

// "2026-12-29T18:04:05.123Z".
std::string iso_time_utc(int64_t ms);
