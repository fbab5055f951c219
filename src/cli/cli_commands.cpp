// The commands: the card found at its base, the socket powered only while a run goes, every
// word read or programmed through the device steps the screens use, and the results as data
// lines on standard output and messages on standard error. Data lines are written only once
// the socket is down, so that a reader that goes away (a broken pipe) can never end the
// program while the socket is powered.
#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "card/card_detect.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "card/timing.h"
#include "cli/cli.h"
#include "cli/cli_files.h"
#include "cli/cli_progress.h"
#include "cli/crc32.h"
#include "device/device_library.h"
#include "device/device_steps.h"
#include "device/settings_file.h"
#include "device/socket.h"
#include "platform/pc/realtime.h"
#include "platform/process/signals.h"

namespace {

// The least times of the steps, from their waits.
constexpr uint64_t POWER_US = 2ull * POWER_SETTLE_MS * 1000;   // one socket_power
constexpr uint64_t READ_US = READ_SETTLE_MS * 1000ull;          // one word read
constexpr uint64_t FUSE_US = PULSE_TRAIN_WAITS_US + FUSE_REST_MS * 1000ull;
constexpr uint64_t READ_BACK_US = PULSE_SETTLE_US + READ_US;
constexpr uint64_t WHOLE_READ_US = SOCKET_WORDS * READ_US;

// What a stop by a signal needs to know.
struct CliState {
    bool powered = false;
    const char* doing = nullptr;   // "read", "program", ... once a run has begun
    int32_t word = -1;             // the word the run is at
    bool blowing = false;          // fuses may have been blown
    std::FILE* err = nullptr;
    Progress* progress = nullptr;
};
CliState g_cli;

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// Run by signal_checkpoint before the program ends on a signal.
void stop_hook() {
    if (g_cli.powered) {
        socket_power(0);
        realtime_run_end();
        g_cli.powered = false;
    }
    if (g_cli.progress) g_cli.progress->erase();
    if (!g_cli.err) return;
    const char* name = signal_name(signal_pending());
    if (g_cli.doing && g_cli.word >= 0)
        std::fprintf(g_cli.err, "bprom: %s stopped by %s at word %03X; the socket is powered down%s\n", g_cli.doing,
                     name, static_cast<unsigned>(g_cli.word), g_cli.blowing ? "; the fuses blown so far stay blown" : "");
    else
        std::fprintf(g_cli.err, "bprom: stopped by %s\n", name);
    std::fflush(g_cli.err);
}

std::string line_of(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}
std::string difference_line(uint32_t word, uint8_t expected, uint8_t found) {
    return line_of("%03X: expected %X, found %X\n", word, expected, found);
}

// The data lines of a run, at most max of them (0: all).
void print_lines(CliStreams& io, const std::vector<std::string>& lines, int max) {
    const size_t n = max == 0 ? lines.size() : std::min(lines.size(), static_cast<size_t>(max));
    for (size_t i = 0; i < n; ++i) std::fputs(lines[i].c_str(), io.out);
    std::fflush(io.out);
}

void summary(const CliRequest& r, CliStreams& io, const std::string& text) {
    if (!r.quiet) std::fprintf(io.err, "bprom: %s\n", text.c_str());
}

uint16_t checksum_of(const uint8_t (&words)[SOCKET_WORDS]) {
    uint16_t sum = 0;
    for (uint8_t w : words) sum = static_cast<uint16_t>(sum + w);
    return sum;
}

uint32_t crc_of(const uint8_t (&words)[SOCKET_WORDS]) { return crc32_update(0, words, SOCKET_WORDS); }

// The card at the request's base (--io-base, else the settings file's), ours until the
// command ends (cli_execute lets it go), found by the interactive program's detection and
// reset as its start-up leaves it.
int card_open(const CliRequest& r, CliStreams& io) {
    const SettingsValues settings = settings_file_read(settings_file_name());
    selection_set(settings.manufacturer_index, settings.type_index);
    card_set_io_base(r.io_base ? *r.io_base : settings.io_base);
    if (std::string refusal; !card_lock_take(refusal)) {
        std::fprintf(io.err, "bprom: %s\n", refusal.c_str());
        return CLI_HARDWARE;
    }
    if (!card_detect()) {
        std::fprintf(io.err, "bprom: no programmer card answers at I/O base %X\n", static_cast<unsigned>(g_card.io_base));
        return CLI_HARDWARE;
    }
    dac_zero();
    card_write(REG_STATUS, 0, STATUS_NONE);
    return CLI_SUCCESS;
}

// A card that no longer answers after a run has read nothing worth trusting.
int card_still_there(CliStreams& io) {
    if (card_detect()) return CLI_SUCCESS;
    std::fprintf(io.err, "bprom: the card at I/O base %X stopped answering during the run; the result cannot be trusted\n",
                 static_cast<unsigned>(g_card.io_base));
    return CLI_HARDWARE;
}

// A run takes real-time scheduling where it was granted, as the screens' runs do.
void power_up(Progress& p) {
    g_cli.powered = true;
    realtime_run_begin();
    socket_power(1);
    p.advance(POWER_US, 0);
}

// The end of every run: the socket down, the progress line gone, the card asked once more.
int power_down(Progress& p, CliStreams& io) {
    socket_power(0);
    realtime_run_end();
    g_cli.powered = false;
    p.erase();
    return card_still_there(io);
}

void read_all_words(uint8_t (&words)[SOCKET_WORDS], Progress& p) {
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a) {
        g_cli.word = static_cast<int32_t>(a);
        words[a] = socket_read_word(a);
        p.advance(READ_US, a);
    }
}

// Powers up, reads every word, powers down: read and blank.
int read_chip(const char* doing, const char* phase, uint8_t (&words)[SOCKET_WORDS], Progress& p, CliStreams& io) {
    p.plan(2 * POWER_US + WHOLE_READ_US);
    g_cli.doing = doing;
    p.phase(phase);
    power_up(p);
    read_all_words(words, p);
    return power_down(p, io);
}

int run_check(const CliRequest& r, CliStreams& io) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    uint32_t lowest = SOCKET_WORDS, highest = 0;
    unsigned fuses = 0;
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a) {
        if (image.given[a]) {
            lowest = std::min(lowest, a);
            highest = std::max(highest, a);
        }
        fuses += static_cast<unsigned>(std::popcount(image.words[a]));
    }
    std::fprintf(io.out,
                 "file:     %s\nformat:   %s\nrange:    %03X-%03X\nwords:    %u of %u given\n"
                 "checksum: %04X\ncrc32:    %08X\nfuses:    %u to blow\n",
                 cli_input_name(r.file).c_str(), cli_format_name(image.format), static_cast<unsigned>(lowest),
                 static_cast<unsigned>(highest), image.given_count, static_cast<unsigned>(SOCKET_WORDS),
                 static_cast<unsigned>(checksum_of(image.words)), static_cast<unsigned>(crc_of(image.words)), fuses);
    std::fflush(io.out);
    return CLI_SUCCESS;
}

int run_read(const CliRequest& r, CliStreams& io, Progress& p) {
    // A binary file has no addresses to carry an offset; a text file's must fit 32 bits.
    if (r.offset && cli_output_format(r) == FileFormat::binary) {
        std::fprintf(io.err, "bprom: --offset has no meaning for a binary file; give -f ihex or -f srec\n");
        return CLI_USAGE;
    }
    if (r.offset > UINT32_MAX - (SOCKET_WORDS - 1)) {
        std::fprintf(io.err, "bprom: --offset %X leaves no room for %u words below address 100000000\n",
                     static_cast<unsigned>(r.offset), static_cast<unsigned>(SOCKET_WORDS));
        return CLI_USAGE;
    }
    if (const int code = card_open(r, io)) return code;
    uint8_t words[SOCKET_WORDS];
    if (const int code = read_chip("read", "reading", words, p, io)) return code;
    signal_checkpoint();
    if (const int code = cli_write_words(r, io, words)) return code;
    char text[160];
    std::snprintf(text, sizeof text, "read %u words into %s: checksum %04X, CRC-32 %08X",
                  static_cast<unsigned>(SOCKET_WORDS), cli_output_name(r.file).c_str(),
                  static_cast<unsigned>(checksum_of(words)), static_cast<unsigned>(crc_of(words)));
    summary(r, io, text);
    return CLI_SUCCESS;
}

int run_blank(const CliRequest& r, CliStreams& io, Progress& p) {
    if (const int code = card_open(r, io)) return code;
    uint8_t words[SOCKET_WORDS];
    if (const int code = read_chip("blank check", "checking", words, p, io)) return code;
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a)
        if (words[a]) lines.push_back(line_of("%03X: found %X\n", a, words[a]));
    print_lines(io, lines, r.max_errors);
    if (!lines.empty()) {
        std::fprintf(io.err, "bprom: %zu of %u words are not blank\n", lines.size(), static_cast<unsigned>(SOCKET_WORDS));
        return CLI_MISMATCH;
    }
    summary(r, io, "the chip is blank");
    return CLI_SUCCESS;
}

// Reads every word and lists those that differ from the image.
void compare_all_words(const ChipImage& image, std::vector<std::string>& lines, Progress& p) {
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a) {
        g_cli.word = static_cast<int32_t>(a);
        const uint8_t found = socket_read_word(a);
        if (found != image.words[a]) lines.push_back(difference_line(a, image.words[a], found));
        p.advance(READ_US, a);
    }
}

void report_differences(CliStreams& io, const std::vector<std::string>& lines, int max) {
    print_lines(io, lines, max);
    std::fprintf(io.err, "bprom: %zu of %u words differ\n", lines.size(), static_cast<unsigned>(SOCKET_WORDS));
}

int run_verify(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    if (const int code = card_open(r, io)) return code;
    p.plan(2 * POWER_US + WHOLE_READ_US);
    g_cli.doing = "verify";
    p.phase("verifying");
    power_up(p);
    std::vector<std::string> lines;
    compare_all_words(image, lines, p);
    if (lines.empty()) card_write(REG_STATUS, 0, STATUS_PASSED);
    if (const int code = power_down(p, io)) return code;
    if (!lines.empty()) {
        report_differences(io, lines, r.max_errors);
        return CLI_MISMATCH;
    }
    summary(r, io, "the chip matches " + cli_input_name(r.file));
    return CLI_SUCCESS;
}

// The fuses of need at word a, each with the pulse train and its rest, then the word read
// back; a fuse that still reads intact is pulsed again, up to retries times. The fuses that
// never blew.
uint8_t program_word(uint32_t a, uint8_t need, int retries, Progress& p) {
    uint8_t left = need;
    for (int round = 0; round <= retries && left; ++round) {
        if (round > 0) p.extend(static_cast<uint64_t>(std::popcount(left)) * FUSE_US + READ_BACK_US);
        for (int k = 0; k < 4; ++k) {
            const auto m = static_cast<uint8_t>(1u << k);
            if (!(left & m)) continue;
            program_pulse(a, m);
            delay_ms(FUSE_REST_MS);
            p.advance(FUSE_US, a);
        }
        left = static_cast<uint8_t>(left & ~socket_read_back(a));
        p.advance(READ_BACK_US, a);
    }
    return left;
}

int run_program(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    if (const int code = card_open(r, io)) return code;
    const std::string name = cli_input_name(r.file);
    const bool verify = !r.no_verify;
    // Until the chip is read, the plan is the image on a blank chip; then what it needs.
    unsigned image_fuses = 0, image_words = 0;
    for (uint8_t w : image.words) {
        image_fuses += static_cast<unsigned>(std::popcount(w));
        image_words += w != 0;
    }
    p.plan(cli_program_least_us(image_fuses, image_words, verify));
    g_cli.doing = "program";
    p.phase("reading");
    power_up(p);
    uint8_t chip[SOCKET_WORDS];
    read_all_words(chip, p);

    // A fuse blown where the image wants it intact cannot be undone: nothing is pulsed.
    std::vector<std::string> refused;
    uint8_t need[SOCKET_WORDS];
    unsigned fuses = 0, words = 0;
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a) {
        if (chip[a] & ~image.words[a]) refused.push_back(difference_line(a, image.words[a], chip[a]));
        need[a] = static_cast<uint8_t>(image.words[a] & ~chip[a]);
        fuses += static_cast<unsigned>(std::popcount(need[a]));
        words += need[a] != 0;
    }
    const uint64_t least = cli_program_least_us(fuses, words, verify);
    if (!refused.empty() || r.dry_run || fuses == 0) {
        if (refused.empty() && fuses == 0) card_write(REG_STATUS, 0, STATUS_PASSED);
        if (const int code = power_down(p, io)) return code;
        if (!refused.empty()) {
            print_lines(io, refused, r.max_errors);
            std::fprintf(io.err, "bprom: %zu %s a fuse blown where %s wants it intact; nothing was programmed\n",
                         refused.size(), cli_plural(refused.size(), "word has", "words have"), name.c_str());
            return CLI_MISMATCH;
        }
        char text[200];
        if (fuses == 0)
            std::snprintf(text, sizeof text, "nothing to program: the chip holds %s already", name.c_str());
        else
            std::snprintf(text, sizeof text, "dry run: %u %s to blow in %u %s, about %.1f s%s; nothing was programmed",
                          fuses, cli_plural(fuses, "fuse", "fuses"), words, cli_plural(words, "word", "words"),
                          static_cast<double>(least) / 1e6, verify ? " with the verify" : "");
        summary(r, io, text);
        return CLI_SUCCESS;
    }

    p.plan(least);
    p.phase("programming");
    g_cli.blowing = true;
    std::vector<std::string> not_blown;
    unsigned blown = 0;
    for (uint32_t a = 0; a < SOCKET_WORDS; ++a) {
        if (!need[a]) continue;
        g_cli.word = static_cast<int32_t>(a);
        const uint8_t left = program_word(a, need[a], r.retries, p);
        blown += static_cast<unsigned>(std::popcount(static_cast<uint8_t>(need[a] & ~left)));
        for (unsigned k = 0; k < 4; ++k)
            if (left & (1u << k)) not_blown.push_back(line_of("%03X: bit %u did not blow\n", a, k));
    }
    std::vector<std::string> differ;
    if (verify) {
        p.phase("verifying");
        compare_all_words(image, differ, p);
    }
    const bool passed = not_blown.empty() && differ.empty();
    if (passed) card_write(REG_STATUS, 0, STATUS_PASSED);
    if (const int code = power_down(p, io)) return code;

    if (!not_blown.empty()) {
        print_lines(io, not_blown, r.max_errors);
        std::fprintf(io.err, "bprom: %zu %s did not blow after %d %s each\n", not_blown.size(),
                     cli_plural(not_blown.size(), "fuse", "fuses"), 1 + r.retries, cli_plural(1 + r.retries, "pulse", "pulses"));
    }
    if (!differ.empty()) report_differences(io, differ, r.max_errors);
    if (!passed) return CLI_MISMATCH;
    char text[200];
    std::snprintf(text, sizeof text, "programmed %s: %u %s blown in %u %s", name.c_str(), blown,
                  cli_plural(blown, "fuse", "fuses"), words, cli_plural(words, "word", "words"));
    if (verify) std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "; all %u words verify",
                              static_cast<unsigned>(SOCKET_WORDS));
    summary(r, io, text);
    return CLI_SUCCESS;
}

}  // namespace

uint64_t cli_program_least_us(unsigned fuses, unsigned words, bool verify) {
    // With nothing to blow the first read is the verify.
    const bool verify_read = verify && fuses > 0;
    return 2 * POWER_US + WHOLE_READ_US + fuses * FUSE_US + words * READ_BACK_US + (verify_read ? WHOLE_READ_US : 0);
}

int cli_execute(const CliRequest& r, CliStreams& io) {
    g_cli = CliState{};
    g_cli.err = io.err;
    Progress progress(io.err, io.err_is_terminal && !r.quiet);
    g_cli.progress = &progress;
    signal_set_stop_hook(stop_hook);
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
    card_lock_release();
    signal_set_stop_hook(nullptr);
    g_cli = CliState{};
    std::fflush(io.out);
    std::fflush(io.err);
    return code;
}
