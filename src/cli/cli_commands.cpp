// The commands: the card found at its base, the socket powered only while a run goes, every
// word read or programmed through the device steps the screens use, and the results as data
// lines on standard output and messages on standard error. Data lines are written only once
// the socket is down, so that a reader that goes away (a broken pipe) can never end the
// program while the socket is powered.
#include <algorithm>
#include <bit>
#include <csignal>
#include <span>
#include <string>
#include <vector>

#include "card/card_detect.h"
#include "card/card_registers.h"
#include "card/timing.h"
#include "cli/cli.h"
#include "cli/cli_files.h"
#include "cli/cli_progress.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "device/device_steps.h"
#include "device/settings_file.h"
#include "device/socket.h"
#include "platform/pc/realtime.h"
#include "platform/process/digest.h"
#include "platform/process/signals.h"

namespace {

// The least times of the steps, from their waits.
constexpr uint64_t POWER_US = 2ull * POWER_SETTLE_MS * 1000;   // one socket_power
constexpr uint64_t READ_US = READ_SETTLE_MS * 1000ull;          // one word read
constexpr uint64_t READ_BACK_US = READ_BACK_SETTLE_US + READ_US;
// One fuse: the selected type's train and the rest after it.
uint64_t fuse_us() { return train_waits_us(selected_type().train) + FUSE_REST_MS * 1000ull; }
uint64_t whole_read_us() { return cli_chip_words() * READ_US; }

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
        cli_message(g_cli.err, strprintf("%s stopped by %s at word %03X; the socket is powered down%s", g_cli.doing,
                                         name, static_cast<unsigned>(g_cli.word),
                                         g_cli.blowing ? "; the fuses blown so far stay blown" : ""));
    else
        cli_message(g_cli.err, std::string("stopped by ") + name);
    std::fflush(g_cli.err);
}

std::string difference_line(uint32_t word, uint8_t expected, uint8_t found) {
    return strprintf("%03X: expected %X, found %X\n", static_cast<unsigned>(word), static_cast<unsigned>(expected),
                     static_cast<unsigned>(found));
}

// The data lines of a run, at most max of them (0: all).
void print_lines(CliStreams& io, const std::vector<std::string>& lines, int max) {
    const size_t n = max == 0 ? lines.size() : std::min(lines.size(), static_cast<size_t>(max));
    for (size_t i = 0; i < n; ++i) std::fputs(lines[i].c_str(), io.out);
    std::fflush(io.out);
}

void summary(const CliRequest& r, CliStreams& io, const std::string& text) {
    if (!r.quiet) cli_message(io.err, text);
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

// The card at its base, found by the interactive program's detection and reset as its
// start-up leaves it.
int card_open(CliStreams& io) {
    if (!card_detect()) {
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
    for (uint32_t a = 0; a < cli_chip_words(); ++a) {
        g_cli.word = static_cast<int32_t>(a);
        words[a] = socket_read_word(a);
        p.advance(READ_US, a);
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

int run_check(const CliRequest& r, CliStreams& io) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    uint32_t lowest = image.word_count, highest = 0;
    unsigned fuses = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (image.given[a]) {
            lowest = std::min(lowest, a);
            highest = std::max(highest, a);
        }
        fuses += static_cast<unsigned>(std::popcount(image.words[a]));
    }
    const std::string report =
        strprintf("file:     %s\nformat:   %s\nrange:    %03X-%03X\nwords:    %u of %u given\n"
                  "checksum: %04X\ncrc32:    %08X\nsha1:     %s\nfuses:    %u to blow\n",
                  cli_input_name(r.file).c_str(), cli_format_name(image.format), static_cast<unsigned>(lowest),
                  static_cast<unsigned>(highest), image.given_count, static_cast<unsigned>(image.word_count),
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
    if (const int code = card_open(io)) return code;
    uint8_t words[SOCKET_WORDS];
    if (const int code = read_chip("read", "reading", words, p, io)) return code;
    signal_checkpoint();
    if (const int code = cli_write_words(r, io, words)) return code;
    summary(r, io,
            strprintf("read %u words into %s: checksum %04X, CRC-32 %08X, SHA-1 %s",
                      static_cast<unsigned>(cli_chip_words()), cli_output_name(r.file).c_str(),
                      static_cast<unsigned>(checksum_of(words)), static_cast<unsigned>(crc_of(words)),
                      sha1_of(words).c_str()));
    return CLI_SUCCESS;
}

int run_blank(const CliRequest& r, CliStreams& io, Progress& p) {
    if (const int code = card_open(io)) return code;
    uint8_t words[SOCKET_WORDS];
    if (const int code = read_chip("blank check", "checking", words, p, io)) return code;
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < cli_chip_words(); ++a)
        if (words[a])
            lines.push_back(strprintf("%03X: found %X\n", static_cast<unsigned>(a), static_cast<unsigned>(words[a])));
    print_lines(io, lines, r.max_errors);
    if (!lines.empty()) {
        cli_message(io.err,
                    strprintf("%zu of %u words are not blank", lines.size(), static_cast<unsigned>(cli_chip_words())));
        return CLI_MISMATCH;
    }
    summary(r, io, "the chip is blank");
    return CLI_SUCCESS;
}

// Reads every word and lists those that differ from the image.
void compare_all_words(const ChipImage& image, std::vector<std::string>& lines, Progress& p) {
    for (uint32_t a = 0; a < image.word_count; ++a) {
        g_cli.word = static_cast<int32_t>(a);
        const uint8_t found = socket_read_word(a);
        if (found != image.words[a]) lines.push_back(difference_line(a, image.words[a], found));
        p.advance(READ_US, a);
    }
}

void report_differences(CliStreams& io, const std::vector<std::string>& lines, int max) {
    print_lines(io, lines, max);
    cli_message(io.err, strprintf("%zu of %u words differ", lines.size(), static_cast<unsigned>(cli_chip_words())));
}

int run_verify(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    if (const int code = card_open(io)) return code;
    p.plan(2 * POWER_US + whole_read_us());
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
        if (round > 0) p.extend(static_cast<uint64_t>(std::popcount(left)) * fuse_us() + READ_BACK_US);
        for (int k = 0; k < 4; ++k) {
            const auto m = static_cast<uint8_t>(1u << k);
            if (!(left & m)) continue;
            program_pulse(a, m);
            delay_ms(FUSE_REST_MS);
            p.advance(fuse_us(), a);
        }
        left = static_cast<uint8_t>(left & ~socket_read_back(a));
        p.advance(READ_BACK_US, a);
    }
    return left;
}

int run_program(const CliRequest& r, CliStreams& io, Progress& p) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    if (const int code = card_open(io)) return code;
    const std::string name = cli_input_name(r.file);
    const bool verify = !r.no_verify;
    // Until the chip is read, the plan is the image on a blank chip; then what it needs.
    unsigned image_fuses = 0, image_words = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        image_fuses += static_cast<unsigned>(std::popcount(image.words[a]));
        image_words += image.words[a] != 0;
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
    for (uint32_t a = 0; a < image.word_count; ++a) {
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
            cli_message(io.err, strprintf("%zu %s a fuse blown where %s wants it intact; nothing was programmed",
                                          refused.size(), cli_plural(refused.size(), "word has", "words have"),
                                          name.c_str()));
            return CLI_MISMATCH;
        }
        if (fuses == 0)
            summary(r, io, "nothing to program: the chip holds " + name + " already");
        else
            summary(r, io,
                    strprintf("dry run: %u %s to blow in %u %s, about %.1f s%s; nothing was programmed", fuses,
                              cli_plural(fuses, "fuse", "fuses"), words, cli_plural(words, "word", "words"),
                              static_cast<double>(least) / 1e6, verify ? " with the verify" : ""));
        return CLI_SUCCESS;
    }

    p.plan(least);
    p.phase("programming");
    g_cli.blowing = true;
    std::vector<std::string> not_blown;
    unsigned blown = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (!need[a]) continue;
        g_cli.word = static_cast<int32_t>(a);
        const uint8_t left = program_word(a, need[a], r.retries, p);
        blown += static_cast<unsigned>(std::popcount(static_cast<uint8_t>(need[a] & ~left)));
        for (unsigned k = 0; k < 4; ++k)
            if (left & (1u << k))
                not_blown.push_back(strprintf("%03X: bit %u did not blow\n", static_cast<unsigned>(a), k));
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
        cli_message(io.err, strprintf("%zu %s did not blow after %d %s each", not_blown.size(),
                                      cli_plural(not_blown.size(), "fuse", "fuses"), 1 + r.retries,
                                      cli_plural(1 + r.retries, "pulse", "pulses")));
    }
    if (!differ.empty()) report_differences(io, differ, r.max_errors);
    if (!passed) return CLI_MISMATCH;
    std::string text = strprintf("programmed %s: %u %s blown in %u %s", name.c_str(), blown,
                                 cli_plural(blown, "fuse", "fuses"), words, cli_plural(words, "word", "words"));
    if (verify) text += strprintf("; all %u words verify", static_cast<unsigned>(image.word_count));
    summary(r, io, text);
    return CLI_SUCCESS;
}

}  // namespace

uint64_t cli_program_least_us(unsigned fuses, unsigned words, bool verify) {
    // With nothing to blow the first read is the verify.
    const bool verify_read = verify && fuses > 0;
    return 2 * POWER_US + whole_read_us() + fuses * fuse_us() + words * READ_BACK_US +
           (verify_read ? whole_read_us() : 0);
}

int cli_execute(const CliRequest& r, CliStreams& io) {
    g_cli = CliState{};
    g_cli.err = io.err;
    Progress progress(io.err, io.err_is_terminal && !r.quiet);
    g_cli.progress = &progress;
    signal_set_stop_hook(stop_hook);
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
    signal_set_stop_hook(nullptr);
    g_cli = CliState{};
    std::fflush(io.out);
    std::fflush(io.err);
    return code;
}
