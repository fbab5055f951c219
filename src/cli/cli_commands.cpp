// The commands: the card found at its base, the socket powered only while a run goes, every
// word read or programmed through the device steps the screens use, and the results as data
// lines on standard output and messages on standard error. Data lines are written only once
// the socket is down, so that a reader that goes away (a broken pipe) can never end the
// program while the socket is powered.
#include <algorithm>
#include <bit>
#include <csignal>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "card/card_detect.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "card/timing.h"
#include "cli/cli.h"
#include "device/run_diagnoses.h"
#include "cli/cli_files.h"
#include "cli/cli_image_check.h"
#include "cli/cli_log.h"
#include "cli/cli_margins.h"
#include "cli/cli_progress.h"
#include "cli/cli_read_passes.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "device/device_steps.h"
#include "device/settings_file.h"
#include "device/socket.h"
#include "platform/pc/append_log.h"
#include "platform/pc/clock.h"
#include "platform/pc/realtime.h"
#include "platform/process/digest.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"

namespace {

// The least times of the steps, from their waits.
constexpr uint64_t POWER_US = 2ull * POWER_SETTLE_MS * 1000;   // one socket_power
constexpr uint64_t READ_US = READ_SETTLE_MS * 1000ull;          // one word read
constexpr uint64_t READ_BACK_US = READ_BACK_SETTLE_US + READ_US;
// One fuse: the selected type's train and the rest after it.
uint64_t fuse_us() { return train_waits_us(selected_type().train) + selected_type().rest_ms * 1000ull; }
uint64_t whole_read_us() { return cli_chip_words() * READ_US; }

// What a stop by a signal, a fault or the pulse watchdog needs to know, and what the log line
// says of the run.
struct CliState {
    bool powered = false;
    int16_t vcc_code = 0;          // the supply the socket is powered at, for the power-up after a stop
    const char* doing = nullptr;   // "read", "program", ... once a run has begun
    int32_t word = -1;             // the word the run is at
    bool blowing = false;          // fuses may have been blown
    std::FILE* err = nullptr;
    const CliRequest* request = nullptr;
    Progress* progress = nullptr;
    CliOutput* output = nullptr;   // read's output, opened before the run
    // The programming pulses given: how many, the longest, those over the warning's length.
    unsigned pulses = 0, long_pulses = 0;
    uint64_t longest_us = 0;
    // The chip's words as last read at the nominal supply, and whether each was.
    uint8_t chip[SOCKET_WORDS] = {};
    bool chip_read[SOCKET_WORDS] = {};
    // The production log: its descriptor (-1: none), the run's record and the result word
    // where the run's end gives it (nullptr: the exit code and the command give it).
    int log_fd = -1;
    std::string log_name;
    CliLogRecord record;
    uint64_t started_us = 0;
    const char* result = nullptr;
};
CliState g_cli;

// The chip as the command line's runs last read it at the nominal supply, for the log.
void note_chip_word(uint32_t a, uint8_t w) {
    g_cli.chip[a] = w;
    g_cli.chip_read[a] = true;
}

// The result word of a run that ended with code, where its end did not name one.
const char* result_of(int code) {
    if (g_cli.result) return g_cli.result;
    if (code == CLI_SUCCESS) return "ok";
    if (code == CLI_MISMATCH && g_cli.request) {
        switch (g_cli.request->command) {
        case CliCommand::blank: return "not-blank";
        case CliCommand::read: return "unstable";
        default: return "differs";
        }
    }
    if (code == CLI_HARDWARE) return "fault";
    return "error";
}

// The run's line in the production log, once; a line that cannot be written is said, and the
// exit code stays the chip's.
void write_log(int code) {
    if (g_cli.log_fd < 0) return;
    CliLogRecord& r = g_cli.record;
    r.exit_code = code;
    r.result = result_of(code);
    r.seconds = static_cast<double>(clock_now_us() - g_cli.started_us) / 1e6;
    if (g_cli.request && g_cli.request->command == CliCommand::program) {
        if (!r.fuses_blown) r.fuses_blown = 0;
        r.pulses = g_cli.pulses;
        if (g_cli.pulses) r.longest_pulse_ms = static_cast<double>(g_cli.longest_us) / 1000.0;
    }
    if (!r.chip_image && std::all_of(g_cli.chip_read, g_cli.chip_read + cli_chip_words(), [](bool b) { return b; }))
        r.chip_image = std::vector<uint8_t>(g_cli.chip, g_cli.chip + cli_chip_words());
    std::string error;
    if (!append_log_write(g_cli.log_fd, cli_log_line(r), error) && g_cli.err)
        cli_message(g_cli.err, "cannot write the log " + g_cli.log_name + ": " + error + "; this run is not in it");
    append_log_close(g_cli.log_fd);
    g_cli.log_fd = -1;
}

// The socket down at once, if it is powered.
void socket_down_now() {
    if (!g_cli.powered) return;
    socket_power(selected_type(), 0);
    realtime_run_end();
    g_cli.powered = false;
}

// "; the fuses blown so far stay blown" once the run may have blown one.
const char* blown_stay() { return g_cli.blowing ? "; the fuses blown so far stay blown" : ""; }

// Run by signal_checkpoint before the program ends on a signal.
void stop_hook() {
    socket_down_now();
    if (g_cli.progress) g_cli.progress->erase();
    if (g_cli.output) g_cli.output->file.abandon();   // no temporary left behind
    const int sig = signal_pending();
    if (g_cli.err) {
        const char* name = signal_name(sig);
        if (g_cli.doing && g_cli.word >= 0)
            cli_message(g_cli.err, strprintf("%s stopped by %s at word %03X; the socket is powered down%s", g_cli.doing,
                                             name, static_cast<unsigned>(g_cli.word), blown_stay()));
        else
            cli_message(g_cli.err, std::string("stopped by ") + name);
        std::fflush(g_cli.err);
    }
    g_cli.result = "stopped";
    write_log(128 + sig);
}

// A run that cannot go on: the socket down first, then its lines, the log, and the end.
[[noreturn]] void stop_run(int code, const char* result, const std::vector<std::string>& lines) {
    socket_down_now();
    if (g_cli.progress) g_cli.progress->erase();
    if (g_cli.output) g_cli.output->file.abandon();
    for (const std::string& line : lines) cli_message(g_cli.err, line);
    std::fflush(g_cli.err);
    g_cli.result = result;
    write_log(code);
    program_exit(code);
}

// The line of a run stopped at the word it is at, with why.
std::string stopped_line(const std::string& why) {
    return strprintf("%s stopped at word %03X ", g_cli.doing ? g_cli.doing : "run", static_cast<unsigned>(g_cli.word)) +
           why + "; the socket is powered down" + blown_stay();
}

// A fault the card reported stops the run: what it reads or programs after it cannot be trusted.
void stop_on_fault() {
    const std::string fault = card_fault();
    if (!fault.empty()) stop_run(CLI_HARDWARE, "fault", {stopped_line("by a fault of the card: " + fault)});
}

// A job-control stop held to the end of a word: the socket down and the line before the stop;
// after SIGCONT the line and the socket up again at the supply of the pass it was in.
void pause_hook(int sig, bool resumed) {
    if (!resumed) {
        socket_down_now();
        if (g_cli.progress) g_cli.progress->erase();
        cli_message(g_cli.err, strprintf("%s stopped by %s at word %03X; the socket is powered down", g_cli.doing,
                                         signal_name(sig), static_cast<unsigned>(g_cli.word)));
        std::fflush(g_cli.err);
        return;
    }
    const auto next = static_cast<uint32_t>(g_cli.word + 1);
    cli_message(g_cli.err, next < cli_chip_words()
                               ? strprintf("%s going on at word %03X", g_cli.doing, static_cast<unsigned>(next))
                               : strprintf("%s going on after word %03X", g_cli.doing, static_cast<unsigned>(g_cli.word)));
    std::fflush(g_cli.err);
    g_cli.powered = true;
    realtime_run_begin();
    socket_power_at(selected_type(), g_cli.vcc_code);
}

// The end of every word while the socket is powered: a held stop carried out, a termination
// signal acted on, a fault of the card stopping the run.
void word_done() {
    signal_safe_point();
    stop_on_fault();
}

// Milliseconds with one decimal, or three where one would not show that us is past limit_us.
std::string ms_text(uint64_t us, uint64_t limit_us) {
    const bool past = us > limit_us && strprintf("%.1f", static_cast<double>(us) / 1000.0) ==
                                           strprintf("%.1f", static_cast<double>(limit_us) / 1000.0);
    return strprintf(past ? "%.3f" : "%.1f", static_cast<double>(us) / 1000.0);
}

// Each programming pulse as it was measured: counted, one longer than the train asks for by
// more than the slack a warning (up to --max-errors of them), one past what the chip can take
// the run stopped at once; then the card's fault, whose line comes after the watchdog's.
void pulse_measured(uint32_t a, unsigned k, uint64_t lasted_us) {
    ++g_cli.pulses;
    g_cli.longest_us = std::max(g_cli.longest_us, lasted_us);
    const std::string lasted =
        strprintf("%03X: bit %u pulse lasted %s ms", static_cast<unsigned>(a), k, ms_text(lasted_us, selected_type().pulse_stop_us).c_str());
    const PulseVerdict verdict = pulse_verdict(selected_type(), lasted_us);
    if (verdict == PulseVerdict::too_long) {
        std::vector<std::string> lines = {
            lasted + strprintf(", longer than the %.0f ms the chip can take", selected_type().pulse_stop_us / 1000.0),
            stopped_line("by the pulse watchdog")};
        if (const std::string fault = card_fault(); !fault.empty()) lines.push_back("the card reported a fault: " + fault);
        stop_run(CLI_HARDWARE, "pulse-too-long", lines);
    }
    if (verdict == PulseVerdict::long_pulse) {
        ++g_cli.long_pulses;
        const int max = g_cli.request ? g_cli.request->max_errors : 0;
        if (max == 0 || g_cli.long_pulses <= static_cast<unsigned>(max)) {
            if (g_cli.progress) g_cli.progress->erase();
            cli_message(g_cli.err, lasted);
        }
    }
    stop_on_fault();
}

// The data lines of a run, at most max of them (0: all). A failed write of them is no failure
// of the run, whose exit code says its result (a reader such as head may take only the first);
// but lines for a standard output that was closed from the start are said not written: false.
bool print_lines(CliStreams& io, const std::vector<std::string>& lines, int max) {
    const size_t n = max == 0 ? lines.size() : std::min(lines.size(), static_cast<size_t>(max));
    if (n == 0) return true;
    if (io.out_closed) {
        cli_message(io.err, strprintf("(standard output) is closed: %zu %s not written", n, cli_plural(n, "line", "lines")));
        return false;
    }
    for (size_t i = 0; i < n; ++i) std::fputs(lines[i].c_str(), io.out);
    std::fflush(io.out);
    return true;
}

void summary(const CliRequest& r, CliStreams& io, const std::string& text) {
    if (!r.quiet) cli_message(io.err, text);
}

// What the words show beyond their differences, a line each; warnings, so -q keeps them.
void report_diagnoses(CliStreams& io, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) cli_message(io.err, line);
}

// The sum, the CRC-32 and the SHA-1 of the chip's words, the first cli_chip_words of words: the
// binary image of a word a byte, bits 4-7 zero, as ROM collections catalogue 4-bit PROMs.
uint16_t checksum_of(const uint8_t (&words)[SOCKET_WORDS]) {
    uint16_t sum = 0;
    for (uint32_t a = 0; a < cli_chip_words(); ++a) sum = static_cast<uint16_t>(sum + words[a]);
    return sum;
}

std::span<const uint8_t> chip_bytes(const uint8_t (&words)[SOCKET_WORDS]) { return {words, cli_chip_words()}; }
uint32_t crc_of(const uint8_t (&words)[SOCKET_WORDS]) { return digest_crc32(chip_bytes(words)); }
std::string sha1_of(const uint8_t (&words)[SOCKET_WORDS]) { return digest_sha1_hex(chip_bytes(words)); }

// The selection and the card's base (--io-base, else the settings file's) as the interactive
// program takes them from its settings file, before any file is read as the chip's image.
void settings_apply(const CliRequest& r) {
    const SettingsValues settings = settings_file_read(settings_file_name());
    selection_set(settings.manufacturer_index, settings.type_index);
    card_set_io_base(r.io_base ? *r.io_base : settings.io_base);
}

// The card at its base, ours until the command ends (cli_execute lets it go), found by the
// interactive program's detection and reset as its start-up leaves it.
int card_open(CliStreams& io) {
    if (std::string refusal; !card_lock_take(refusal)) {
        cli_message(io.err, refusal);
        g_cli.result = "in-use";
        return CLI_HARDWARE;
    }
    if (!card_detect()) {
        g_cli.result = "no-card";
        cli_message(io.err,
                    strprintf("no programmer card answers at I/O base %X", static_cast<unsigned>(g_card.io_base)));
        return CLI_HARDWARE;
    }
    dac_zero();
    card_write(REG_STATUS, 0, STATUS_NONE);
    return CLI_SUCCESS;
}

// A card that no longer answers after a run has read nothing worth trusting.
int card_still_there(CliStreams& io) {
    if (card_detect()) return CLI_SUCCESS;
    cli_message(io.err,
                strprintf("the card at I/O base %X stopped answering during the run; the result cannot be trusted",
                          static_cast<unsigned>(g_card.io_base)));
    return CLI_HARDWARE;
}

// A run takes real-time scheduling where it was granted, as the screens' runs do. The socket
// powered up at a supply code: the type's own, or the low or high one of a margin pass.
void power_up_at(int16_t vcc_code, Progress& p) {
    g_cli.powered = true;
    g_cli.vcc_code = vcc_code;
    realtime_run_begin();
    socket_power_at(selected_type(), vcc_code);
    p.advance(POWER_US, 0);
}

void power_up(Progress& p) { power_up_at(selected_type().vcc_code, p); }

// The end of every run: the socket down, the progress line gone, the card asked once more.
int power_down(Progress& p, CliStreams& io) {
    socket_power(selected_type(), 0);
    realtime_run_end();
    g_cli.powered = false;
    p.erase();
    return card_still_there(io);
}

// One word read at the supply the socket is powered at.
uint8_t read_word(uint32_t a) {
    g_cli.word = static_cast<int32_t>(a);
    const uint8_t w = socket_read_word(selected_type(), a);
    if (g_cli.vcc_code == selected_type().vcc_code) note_chip_word(a, w);
    return w;
}

void read_all_words(uint8_t (&words)[SOCKET_WORDS], Progress& p) {
    for (uint32_t a = 0; a < cli_chip_words(); ++a) {
        words[a] = read_word(a);
        p.advance(READ_US, a);
        word_done();
    }
}

// Powers up, reads every word, powers down: read and blank.
int read_chip(const char* doing, const char* phase, uint8_t (&words)[SOCKET_WORDS], Progress& p, CliStreams& io) {
    p.plan(2 * POWER_US + whole_read_us());
    g_cli.doing = doing;
    p.phase(phase);
    power_up(p);
    read_all_words(words, p);
    return power_down(p, io);
}

// read's passes: every word read once in each, in one power-up.
struct ReadPasses {
    explicit ReadPasses(int n) : count(n) {}
    int count;
    uint8_t words[READ_PASSES_MAX][SOCKET_WORDS] = {};
};

int read_passes(ReadPasses& passes, Progress& p, CliStreams& io) {
    p.plan(2 * POWER_US + static_cast<uint64_t>(passes.count) * whole_read_us());
    g_cli.doing = "read";
    p.phase("reading");
    power_up(p);
    for (int n = 0; n < passes.count; ++n) {
        if (passes.count > 1) p.phase(strprintf("reading %d/%d", n + 1, passes.count));
        read_all_words(passes.words[n], p);
    }
    return power_down(p, io);
}

// The words to write, each bit as most passes read it; the words the passes read differently,
// each with what every pass read.
std::vector<std::string> vote_words(const ReadPasses& passes, uint8_t (&words)[SOCKET_WORDS]) {
    std::vector<std::string> unstable;
    for (uint32_t a = 0; a < cli_chip_words(); ++a) {
        uint8_t reads[READ_PASSES_MAX];
        for (int n = 0; n < passes.count; ++n) reads[n] = passes.words[n][a];
        const std::span<const uint8_t> of_word(reads, static_cast<size_t>(passes.count));
        words[a] = word_by_vote(of_word);
        if (word_unstable(of_word)) unstable.push_back(unstable_text(a, of_word));
    }
    return unstable;
}

void report_unstable(const CliRequest& r, CliStreams& io, const std::vector<std::string>& unstable) {
    if (unstable.empty()) return;
    const size_t n = r.max_errors == 0 ? unstable.size() : std::min(unstable.size(), static_cast<size_t>(r.max_errors));
    for (size_t i = 0; i < n; ++i) cli_message(io.err, unstable[i]);
    cli_message(io.err, strprintf("%zu of %u %s unstable in %d passes; each bit is written as most passes read it "
                                  "(a tie: as the first pass)",
                                  unstable.size(), static_cast<unsigned>(cli_chip_words()),
                                  cli_plural(cli_chip_words(), "word", "words"), r.passes));
}

int run_check(const CliRequest& r, CliStreams& io) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    cli_image_fits(r, io, image);
    unsigned fuses = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) fuses += static_cast<unsigned>(std::popcount(image.words[a]));
    const std::string report =
        strprintf("file:     %s\nformat:   %s\nrange:    %s\nwords:    %u of %u given\n"
                  "checksum: %04X\ncrc32:    %08X\nsha1:     %s\nfuses:    %u to blow\n",
                  cli_input_name(r.file).c_str(), cli_format_name(image.format), image_coverage(image).c_str(),
                  image.given_count, static_cast<unsigned>(image.word_count),
                  static_cast<unsigned>(checksum_of(image.words)), static_cast<unsigned>(crc_of(image.words)),
                  sha1_of(image.words).c_str(), fuses);
    std::fputs(report.c_str(), io.out);
    std::fflush(io.out);
    return CLI_SUCCESS;
}

int run_read(const CliRequest& r, CliStreams& io, Progress& p) {
    // A binary file has no addresses to carry an offset; a text file's must fit 32 bits.
    if (r.offset && cli_output_format(r) == FileFormat::binary) {
        cli_message(io.err, "--offset has no meaning for a binary file; give -f ihex or -f srec");
        return CLI_USAGE;
    }
    if (r.offset > UINT32_MAX - (cli_chip_words() - 1)) {
        cli_message(io.err, strprintf("--offset %X leaves no room for %u words below address 100000000",
                                      static_cast<unsigned>(r.offset), static_cast<unsigned>(cli_chip_words())));
        return CLI_USAGE;
    }
    // The output first: one that cannot be had is said before a read of the whole chip.
    CliOutput output;
    if (const int code = cli_open_output(r, io, output)) return code;
    g_cli.output = &output;
    if (const int code = card_open(io)) return code;
    ReadPasses passes(r.passes);
    if (const int code = read_passes(passes, p, io)) return code;
    uint8_t words[SOCKET_WORDS];
    const std::vector<std::string> unstable = vote_words(passes, words);
    g_cli.record.chip_image = std::vector<uint8_t>(words, words + cli_chip_words());
    g_cli.record.unstable_words = static_cast<unsigned>(unstable.size());
    signal_checkpoint();
    if (const int code = cli_write_words(r, io, output, words)) return code;
    g_cli.record.file_image = g_cli.record.chip_image;
    report_unstable(r, io, unstable);
    report_diagnoses(io, empty_socket_diagnosis(chip_bytes(words)));
    summary(r, io,
            strprintf("read %u words into %s: checksum %04X, CRC-32 %08X, SHA-1 %s",
                      static_cast<unsigned>(cli_chip_words()), cli_output_name(r.file).c_str(),
                      static_cast<unsigned>(checksum_of(words)), static_cast<unsigned>(crc_of(words)),
                      sha1_of(words).c_str()));
    return unstable.empty() ? CLI_SUCCESS : CLI_MISMATCH;
}

int run_blank(const CliRequest& r, CliStreams& io, Progress& p) {
    if (const int code = card_open(io)) return code;
    uint8_t words[SOCKET_WORDS];
    if (const int code = read_chip("blank check", "checking", words, p, io)) return code;
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < cli_chip_words(); ++a)
        if (words[a])
            lines.push_back(strprintf("%03X: found %X\n", static_cast<unsigned>(a), static_cast<unsigned>(words[a])));
    const bool shown = print_lines(io, lines, r.max_errors);
    if (!lines.empty())
        cli_message(io.err,
                    strprintf("%zu of %u words are not blank", lines.size(), static_cast<unsigned>(cli_chip_words())));
    report_diagnoses(io, empty_socket_diagnosis(chip_bytes(words)));
    if (!lines.empty()) return shown ? CLI_MISMATCH : CLI_USAGE;
    summary(r, io, "the chip is blank");
    return CLI_SUCCESS;
}

// The words of the image, for the passes' comparisons.
std::span<const uint8_t> image_words(const ChipImage& image) { return {image.words, image.word_count}; }

// The least time of a pass over n words: its power-up, the reads and its power-down.
uint64_t pass_us(uint32_t n) { return 2 * POWER_US + n * READ_US; }

// The phase of the progress line for a pass: "verifying" at the nominal supply, else the level.
std::string pass_phase(const SupplyPass& pass) {
    return pass.margin ? "verify " + supply_text(pass.vcc_code) : std::string("verifying");
}

// A whole verify at a supply done: for the log's margins.
void note_verified(int16_t vcc_code) {
    auto& margins = g_cli.record.margins;
    if (!margins) margins.emplace();
    const double volts = vcc_code / 10.0;
    if (std::find(margins->begin(), margins->end(), volts) == margins->end()) margins->push_back(volts);
}

// One pass of a verify at its supply: the socket powered up at that level, the words read
// (every word, or those listed), the socket powered down.
int verify_pass(SupplyPass& pass, std::span<const uint32_t> listed, Progress& p, CliStreams& io) {
    p.phase(pass_phase(pass));
    power_up_at(pass.vcc_code, p);
    if (listed.empty()) {
        read_all_words(pass.found, p);
        note_verified(pass.vcc_code);
    } else {
        for (uint32_t a : listed) {
            pass.found[a] = read_word(a);
            p.advance(READ_US, a);
            word_done();
        }
    }
    return power_down(p, io);
}

// The passes at the low and the high supply the request asks for.
std::vector<SupplyPass> margin_passes(const CliRequest& r) {
    return {SupplyPass{r.vcc_low, true}, SupplyPass{r.vcc_high, true}};
}

SupplyPass nominal_pass() { return SupplyPass{selected_type().vcc_code, false}; }

// The lines and their count; false as print_lines.
bool report_differences(CliStreams& io, const ChipImage& image, std::span<const SupplyPass> passes, int max) {
    const bool shown = print_lines(io, pass_difference_lines(image_words(image), passes), max);
    cli_message(io.err, pass_count_line(image_words(image), passes));
    return shown;
}

// What the words of a verify pass show: an empty socket, a stuck address or data line.
std::vector<std::string> verify_diagnoses(const ChipImage& image, const SupplyPass& pass) {
    const std::span<const uint8_t> found(pass.found, image.word_count);
    std::vector<std::string> lines = empty_socket_diagnosis(found);
    for (const std::string& line : stuck_line_diagnoses(image_words(image), found, selected_type(), false))
        lines.push_back(line);
    return lines;
}

// The file's image, for the log.
void note_file_image(const ChipImage& image) {
    g_cli.record.file_image = std::vector<uint8_t>(image.words, image.words + image.word_count);
}

int run_verify(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    cli_image_fits(r, io, image);
    note_file_image(image);
    if (const int code = card_open(io)) return code;
    std::vector<SupplyPass> passes = {nominal_pass()};
    if (r.margins)
        for (const SupplyPass& m : margin_passes(r)) passes.push_back(m);
    p.plan(passes.size() * pass_us(image.word_count));
    g_cli.doing = "verify";
    for (SupplyPass& pass : passes)
        if (const int code = verify_pass(pass, {}, p, io)) return code;
    const bool differs = words_differing(image_words(image), passes) > 0;
    const bool shown = !differs || report_differences(io, image, passes, r.max_errors);
    report_diagnoses(io, verify_diagnoses(image, passes[0]));
    if (differs) return shown ? CLI_MISMATCH : CLI_USAGE;
    card_write(REG_STATUS, 0, STATUS_PASSED);
    std::string text = "the chip matches " + cli_input_name(r.file);
    if (r.margins) text += " at " + supplies_text(passes);
    summary(r, io, text);
    return CLI_SUCCESS;
}

// A word's pulses: the fuses that still read intact, and the rounds of pulses given.
struct WordPulses {
    uint8_t left;
    int rounds;
};

// The fuses of need at word a, each with the pulse train and its rest, then the word read
// back at the nominal supply; a fuse that still reads intact is pulsed again, in up to rounds
// rounds in all.
WordPulses program_word(uint32_t a, uint8_t need, int rounds, Progress& p) {
    WordPulses w{need, 0};
    g_cli.chip_read[a] = false;   // not known again until it is read back
    while (w.rounds < rounds && w.left) {
        if (w.rounds > 0) p.extend(static_cast<uint64_t>(std::popcount(w.left)) * fuse_us() + READ_BACK_US);
        for (int k = 0; k < DATA_LINES; ++k) {
            const auto m = static_cast<uint8_t>(1u << k);
            if (!(w.left & m)) continue;
            const uint64_t lasted = program_pulse(selected_type(), a, m);
            pulse_measured(a, static_cast<unsigned>(k), lasted);
            delay_ms(selected_type().rest_ms);
            p.advance(fuse_us(), a);
        }
        const uint8_t back = socket_read_back(selected_type(), a);
        note_chip_word(a, back);
        w.left = static_cast<uint8_t>(w.left & ~back);
        p.advance(READ_BACK_US, a);
        ++w.rounds;
    }
    return w;
}

// What a program run knows as it goes.
struct ProgramRun {
    ProgramRun(const CliRequest& request, const ChipImage& chip_image)
        : r(request), image(chip_image), verify(cli_final_verify(request)), name(cli_input_name(request.file)) {}
    const CliRequest& r;
    const ChipImage& image;
    FinalVerify verify;
    std::string name;                  // of the file, for messages
    uint8_t chip[SOCKET_WORDS] = {};   // the first read
    uint8_t need[SOCKET_WORDS] = {};   // the fuses the chip lacks
    int spare[SOCKET_WORDS] = {};      // each word's retries not yet used
    unsigned fuses = 0, words = 0;     // to blow, in how many words
    unsigned blown = 0;
    std::vector<std::string> not_blown;
    uint8_t pulsed_again[SOCKET_WORDS] = {};   // the fuses pulsed again after a margin pass
    std::vector<SupplyPass> passes;    // the final verify's
    std::vector<std::string> diagnoses;   // of the first read and of the final verify
};

// The plan from the first read: the fuses to blow, and the words that have a fuse blown where
// the image wants it intact, which cannot be undone.
std::vector<std::string> plan_fuses(ProgramRun& run) {
    std::vector<std::string> refused;
    for (uint32_t a = 0; a < run.image.word_count; ++a) {
        const uint8_t want = run.image.words[a];
        if (run.chip[a] & ~want) refused.push_back(difference_line(a, want, run.chip[a]));
        run.need[a] = static_cast<uint8_t>(want & ~run.chip[a]);
        run.spare[a] = run.r.retries;
        run.fuses += static_cast<unsigned>(std::popcount(run.need[a]));
        run.words += run.need[a] != 0;
    }
    return refused;
}

// Every fuse the chip lacks, word by word; a fuse that never blows is a line.
void blow_fuses(ProgramRun& run, Progress& p) {
    p.phase("programming");
    g_cli.blowing = true;
    for (uint32_t a = 0; a < run.image.word_count; ++a) {
        if (!run.need[a]) continue;
        g_cli.word = static_cast<int32_t>(a);
        const WordPulses w = program_word(a, run.need[a], 1 + run.r.retries, p);
        run.spare[a] -= w.rounds - 1;
        run.blown += static_cast<unsigned>(std::popcount(static_cast<uint8_t>(run.need[a] & ~w.left)));
        g_cli.record.fuses_blown = run.blown;
        for (unsigned k = 0; k < DATA_LINES; ++k)
            if (w.left & (1u << k))
                run.not_blown.push_back(strprintf("%03X: bit %u did not blow\n", static_cast<unsigned>(a), k));
        word_done();
    }
}

// The words that a margin pass found with a fuse intact that the image wants blown, and that
// have a retry left, with those fuses.
std::vector<uint32_t> words_to_mend(const ProgramRun& run) {
    std::vector<uint32_t> list;
    for (uint32_t a = 0; a < run.image.word_count; ++a)
        if (run.spare[a] > 0 && fuses_found_intact(image_words(run.image), run.passes, a)) list.push_back(a);
    return list;
}

// The missing fuses of the listed words pulsed again at the nominal supply, each word within
// its spare retries and read back after each round.
int pulse_again(ProgramRun& run, std::span<const uint32_t> list, Progress& p, CliStreams& io) {
    uint64_t plan = 2 * POWER_US;
    for (uint32_t a : list)
        plan += std::popcount(fuses_found_intact(image_words(run.image), run.passes, a)) * fuse_us() + READ_BACK_US;
    p.extend(plan);
    p.phase("programming");
    power_up(p);
    g_cli.blowing = true;
    for (uint32_t a : list) {
        g_cli.word = static_cast<int32_t>(a);
        const uint8_t intact = fuses_found_intact(image_words(run.image), run.passes, a);
        const WordPulses w = program_word(a, intact, run.spare[a], p);
        run.spare[a] -= w.rounds;
        run.pulsed_again[a] |= intact;
        word_done();
    }
    return power_down(p, io);
}

// The final verify at the low and the high supply; a word found with a fuse intact there has
// it pulsed again within its retries and is verified again at both, until it passes or has
// no retry left.
int verify_at_margins(ProgramRun& run, Progress& p, CliStreams& io) {
    run.passes = margin_passes(run.r);
    for (SupplyPass& pass : run.passes)
        if (const int code = verify_pass(pass, {}, p, io)) return code;
    for (std::vector<uint32_t> list = words_to_mend(run); !list.empty(); list = words_to_mend(run)) {
        if (const int code = pulse_again(run, list, p, io)) return code;
        p.extend(run.passes.size() * pass_us(static_cast<uint32_t>(list.size())));
        for (SupplyPass& pass : run.passes)
            if (const int code = verify_pass(pass, list, p, io)) return code;
    }
    return CLI_SUCCESS;
}

// What the first read shows: an empty socket; and when it refuses the image, a stuck address
// or data line.
void diagnose_first_read(ProgramRun& run, bool refused) {
    run.diagnoses = empty_socket_diagnosis(chip_bytes(run.chip));
    if (!refused) return;
    for (const std::string& line : stuck_line_diagnoses(image_words(run.image), chip_bytes(run.chip), selected_type(), false))
        run.diagnoses.push_back(line);
}

// What the final verify's first pass shows: a stuck address or data line, or a run through a
// stuck address line that blew each pair of words into one.
void diagnose_final_verify(ProgramRun& run) {
    const std::span<const uint8_t> found(run.passes[0].found, run.image.word_count);
    for (const std::string& line : stuck_line_diagnoses(image_words(run.image), found, selected_type(), true))
        run.diagnoses.push_back(line);
}

// What cannot be programmed: the words listed, not one pulse given.
int report_refused(const ProgramRun& run, const std::vector<std::string>& refused, CliStreams& io) {
    g_cli.result = "refused";
    const bool shown = print_lines(io, refused, run.r.max_errors);
    cli_message(io.err, strprintf("%zu %s a fuse blown where %s wants it intact; nothing was programmed",
                                  refused.size(), cli_plural(refused.size(), "word has", "words have"),
                                  run.name.c_str()));
    report_diagnoses(io, run.diagnoses);
    return shown ? CLI_MISMATCH : CLI_USAGE;
}

// "with the verify at 4.5 V and 5.5 V", for the dry run's estimate.
std::string verify_words(const ProgramRun& run) {
    switch (run.verify) {
    case FinalVerify::none: return "";
    case FinalVerify::nominal: return " with the verify";
    case FinalVerify::margins: return " with the verify at " + supplies_text(margin_passes(run.r));
    }
    return "";
}

void report_dry_run(const ProgramRun& run, CliStreams& io) {
    report_diagnoses(io, run.diagnoses);
    if (const std::string covers = image_coverage_line(run.image, run.name); !covers.empty()) summary(run.r, io, covers);
    if (run.fuses == 0) {
        summary(run.r, io, "nothing to program: the chip holds " + run.name + " already");
        return;
    }
    const uint64_t least = cli_program_least_us(run.fuses, run.words, run.verify);
    summary(run.r, io,
            strprintf("dry run: %u %s to blow in %u %s, about %.1f s%s; nothing was programmed", run.fuses,
                      cli_plural(run.fuses, "fuse", "fuses"), run.words, cli_plural(run.words, "word", "words"),
                      static_cast<double>(least) / 1e6, verify_words(run).c_str()));
}

// "962 pulses given, the longest 4.0 ms".
std::string pulses_text() {
    return strprintf("%u %s given, the longest %.1f ms", g_cli.pulses, cli_plural(g_cli.pulses, "pulse", "pulses"),
                     static_cast<double>(g_cli.longest_us) / 1000.0);
}

// The pulses that lasted longer than the train asks for, counted after those listed; a warning,
// so -q keeps it.
void report_long_pulses(CliStreams& io) {
    if (!g_cli.long_pulses) return;
    cli_message(io.err, strprintf("%u of %u %s lasted longer than %.1f ms (the train asks for %.1f ms)", g_cli.long_pulses,
                                  g_cli.pulses, cli_plural(g_cli.pulses, "pulse", "pulses"),
                                  static_cast<double>(selected_type().pulse_warn_us) / 1000.0,
                                  static_cast<double>(train_pulse_us(selected_type().train)) / 1000.0));
}

// The end of a run that programmed or verified: what did not blow, what still differs, or the
// summary.
int report_program(const ProgramRun& run, CliStreams& io) {
    const std::span<const uint8_t> image = image_words(run.image);
    const bool differs = words_differing(image, run.passes) > 0;
    bool shown = true;
    report_long_pulses(io);
    if (!run.not_blown.empty()) {
        g_cli.result = "fuse-failed";
        shown = print_lines(io, run.not_blown, run.r.max_errors);
        cli_message(io.err, strprintf("%zu %s did not blow after %d %s each", run.not_blown.size(),
                                      cli_plural(run.not_blown.size(), "fuse", "fuses"), 1 + run.r.retries,
                                      cli_plural(1 + run.r.retries, "pulse", "pulses")));
    }
    if (differs) shown = report_differences(io, run.image, run.passes, run.r.max_errors) && shown;
    report_diagnoses(io, run.diagnoses);
    if (differs || !run.not_blown.empty()) {
        if (g_cli.pulses) summary(run.r, io, pulses_text());
        return shown ? CLI_MISMATCH : CLI_USAGE;
    }
    card_write(REG_STATUS, 0, STATUS_PASSED);
    unsigned again = 0;
    for (uint8_t fuses : run.pulsed_again) again += static_cast<unsigned>(std::popcount(fuses));
    std::string text;
    if (run.fuses > 0)
        text = strprintf("programmed %s: %u %s blown in %u %s", run.name.c_str(), run.blown,
                         cli_plural(run.blown, "fuse", "fuses"), run.words, cli_plural(run.words, "word", "words"));
    else if (again > 0)
        text = strprintf("programmed %s: no fuse was missing at %s", run.name.c_str(),
                         supply_text(selected_type().vcc_code).c_str());
    else
        text = "nothing to program: the chip holds " + run.name + " already";
    if (again > 0)
        text += strprintf("; %u %s pulsed again after the margin verify", again, cli_plural(again, "fuse", "fuses"));
    if (g_cli.pulses) text += "; " + pulses_text();
    if (run.verify == FinalVerify::nominal)
        text += strprintf("; all %u words verify", static_cast<unsigned>(run.image.word_count));
    if (run.verify == FinalVerify::margins)
        text += strprintf("; all %u words verify at %s", static_cast<unsigned>(run.image.word_count),
                          supplies_text(run.passes).c_str());
    summary(run.r, io, text);
    return CLI_SUCCESS;
}

// An image whose bits 4-7 vary is not one of this chip: refused before the card is touched,
// unless --force.
int four_bit_image(const CliRequest& r, CliStreams& io, const ChipImage& image) {
    if (r.force) return CLI_SUCCESS;
    const std::string seen = high_bits_vary(image);
    if (seen.empty()) return CLI_SUCCESS;
    cli_message(io.err, cli_input_name(r.file) + ": " + seen + "; not a 4-bit image; --force programs bits 0-3 anyway");
    return CLI_USAGE;
}

int run_program(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    note_file_image(image);
    if (const int code = four_bit_image(r, io, image)) {
        g_cli.result = "not-4-bit";
        return code;
    }
    if (const int code = cli_image_fits(r, io, image)) {
        g_cli.result = "does-not-fit";
        return code;
    }
    if (const int code = card_open(io)) return code;
    ProgramRun run(r, image);
    // Until the chip is read, the plan is the image on a blank chip; then what it needs.
    unsigned image_fuses = 0, image_words = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        image_fuses += static_cast<unsigned>(std::popcount(image.words[a]));
        image_words += image.words[a] != 0;
    }
    p.plan(cli_program_least_us(image_fuses, image_words, run.verify));
    g_cli.doing = "program";
    p.phase("reading");
    power_up(p);
    read_all_words(run.chip, p);
    const std::vector<std::string> refused = plan_fuses(run);
    diagnose_first_read(run, !refused.empty());
    if (!refused.empty() || r.dry_run) {
        if (const int code = power_down(p, io)) return code;
        if (!refused.empty()) return report_refused(run, refused, io);
        report_dry_run(run, io);
        return CLI_SUCCESS;
    }
    p.plan(cli_program_least_us(run.fuses, run.words, run.verify));
    if (run.fuses) blow_fuses(run, p);
    if (run.verify == FinalVerify::nominal) {
        // With nothing blown, the first read is the verify.
        run.passes = {nominal_pass()};
        if (run.fuses == 0) {
            std::copy(run.chip, run.chip + SOCKET_WORDS, run.passes[0].found);
        } else {
            p.phase("verifying");
            read_all_words(run.passes[0].found, p);
        }
        note_verified(selected_type().vcc_code);
    }
    if (const int code = power_down(p, io)) return code;
    if (run.verify == FinalVerify::margins)
        if (const int code = verify_at_margins(run, p, io)) return code;
    if (!run.passes.empty()) diagnose_final_verify(run);
    return report_program(run, io);
}

}  // namespace

uint64_t cli_program_least_us(unsigned fuses, unsigned words, FinalVerify verify) {
    uint64_t us = 2 * POWER_US + whole_read_us() + fuses * fuse_us() + words * READ_BACK_US;
    // With nothing to blow the first read is the verify at the nominal supply.
    if (verify == FinalVerify::nominal && fuses > 0) us += whole_read_us();
    if (verify == FinalVerify::margins) us += 2 * pass_us(cli_chip_words());
    return us;
}

namespace {
// The production log opened before the card is touched, and the run's record begun; false
// with the line said when it cannot be had.
bool open_log(const CliRequest& r, CliStreams& io) {
    if (r.log.empty() || !cli_uses_card(r)) return true;
    std::string error;
    g_cli.log_fd = append_log_open(r.log, "the log", error);
    if (g_cli.log_fd < 0) {
        cli_message(io.err, error);
        return false;
    }
    g_cli.log_name = r.log;
    g_cli.record.started = std::time(nullptr);
    g_cli.record.command = cli_command_name(r.command);
    if (!r.file.empty()) g_cli.record.file = r.file;
    return true;
}
}  // namespace

int cli_execute(const CliRequest& r, CliStreams& io) {
    if (g_cli.log_fd >= 0) append_log_close(g_cli.log_fd);   // a run that a test ended midway
    g_cli = CliState{};
    g_cli.err = io.err;
    g_cli.request = &r;
    g_cli.started_us = clock_now_us();
    if (!open_log(r, io)) return CLI_USAGE;
    Progress progress(io.err, io.err_is_terminal && !r.quiet, io.err_columns);
    g_cli.progress = &progress;
    signal_set_stop_hook(stop_hook);
    signal_set_pause_hook(pause_hook);
    settings_apply(r);
    int code = CLI_USAGE;
    switch (r.command) {
    case CliCommand::check: code = run_check(r, io); break;
    case CliCommand::read: code = run_read(r, io, progress); break;
    case CliCommand::blank: code = run_blank(r, io, progress); break;
    case CliCommand::verify: code = run_verify(r, io, progress); break;
    case CliCommand::program: code = run_program(r, io, progress); break;
    case CliCommand::none: break;
    }
    progress.erase();
    write_log(code);
    card_lock_release();
    signal_set_stop_hook(nullptr);
    signal_set_pause_hook(nullptr);
    g_cli = CliState{};
    std::fflush(io.out);
    std::fflush(io.err);
    return code;
}
