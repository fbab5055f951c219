// The production log (--log FILE, BPROM_LOG): one JSON object a command run, on one line, so
// that a tray's yield can be counted from it and several programs can share it. A field that
// does not apply to the run is left out.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct CliLogRecord {
    std::time_t started = 0;           // the run's start
    std::string command;
    std::optional<std::string> file;   // the operand, as given
    std::optional<std::vector<uint8_t>> file_image;   // the image of the file, a word a byte
    std::optional<std::vector<uint8_t>> chip_image;   // what the chip held at the end, where the run read it
    int exit_code = 0;
    std::string result;                // one word: ok, differs, ... (cli_log_result)
    std::optional<unsigned> fuses_blown, pulses;
    std::optional<double> longest_pulse_ms;
    std::optional<std::vector<double>> margins;   // the supplies verified, in volts
    std::optional<unsigned> unstable_words;
    double seconds = 0;
};

// The object and its line end.
std::string cli_log_line(const CliLogRecord& record);

// A JSON string of bytes: quotes, backslashes and control bytes escaped; a byte that is no part
// of valid UTF-8 (a file name in another encoding) becomes U+FFFD, so that every parser
// takes the line.
std::string json_string(std::string_view bytes);

// "2024-05-01T12:34:56Z".
std::string iso_time_utc(std::time_t t);
