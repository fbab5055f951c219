// A command around the run engine: its configuration, its card, its progress line and
// messages as the run goes, the end of a stopped run, and the production log's one line.
#include "cli/cli_run.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <csignal>

#include "card/card_detect.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "cli/cli_identify.h"
#include "cli/cli_map.h"
#include "cli/cli_margins.h"
#include "cli/cli_tally.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "device/settings_file.h"
#include "platform/pc/append_log.h"
#include "platform/pc/clock.h"
#include "platform/process/host.h"
#include "platform/process/signals.h"

CliCommandState g_command;

namespace {

// Milliseconds with one decimal, or three where one would not show that us is past limit_us.
std::string ms_text(uint64_t us, uint64_t limit_us) {
    const bool past = us > limit_us && strprintf("%.1f", static_cast<double>(us) / 1000.0) ==
                                           strprintf("%.1f", static_cast<double>(limit_us) / 1000.0);
    return strprintf(past ? "%.3f" : "%.1f", static_cast<double>(us) / 1000.0);
}

// "03A: bit 2 pulse lasted 6.0 ms".
std::string pulse_line(const RunRecord& r, const PulseRecord& p) {
    return strprintf("%03X: bit %d pulse lasted %s ms", static_cast<unsigned>(p.word), p.bit,
                     ms_text(p.us, r.type->pulse_stop_us).c_str());
}

// "; the fuses blown so far stay blown" once the run may have blown one.
const char* blown_stay(const RunRecord& r) { return r.blowing ? "; the fuses blown so far stay blown" : ""; }

// In which phase of its run the command stopped, where it has more than one: " during the
// first read", " while programming", " during the verify at 4.5 V", " in pass 1 of 2".
std::string phase_words(const RunRecord& r) {
    const CliCommand command = g_command.request ? g_command.request->command : CliCommand::none;
    switch (r.phase) {
    case RunPhase::first_read: return " during the first read";
    case RunPhase::reading: return r.passes > 1 ? strprintf(" in pass %d of %d", r.pass + 1, r.passes) : "";
    case RunPhase::programming: return " while programming";
    case RunPhase::repulsing: return " while pulsing again the fuses the margin verify found intact";
    case RunPhase::verifying:
        if (command == CliCommand::program)
            return r.vcc_code == r.type->vcc_code ? " during the verify" : " during the verify at " + supply_text(r.vcc_code);
        return r.levels.size() > 1 ? " in the pass at " + supply_text(r.vcc_code) : "";
    case RunPhase::idle:
    case RunPhase::done: break;
    }
    return "";
}

// Where a run stopped, and what it leaves: " at word 103 during the first read; no fuse was
// blown; the socket is powered down" (a program before its first pulse), else "; the socket
// is powered down" and, once a fuse may have been blown, that those blown stay so. why, when
// given, follows it: " at word 027 in pass 1 of 2, by a fault of the card: ...".
std::string stop_place(const RunRecord& r, const std::string& why) {
    const std::string phase = phase_words(r);
    std::string text = strprintf(" at word %03X", static_cast<unsigned>(std::max(r.word, 0))) + phase;
    if (!why.empty()) text += (phase.empty() ? " " : ", ") + why;
    const bool program = g_command.request && g_command.request->command == CliCommand::program;
    if (program && !r.blowing) return text + "; no fuse was blown; the socket is powered down";
    return text + "; the socket is powered down" + blown_stay(r);
}

// The line of a run stopped at the word it is at, with why.
std::string stopped_line(const RunRecord& r, const std::string& why) {
    return std::string(g_command.doing) + " stopped" + stop_place(r, why);
}

// A program stopped because its first words (words of them) took no fuse, or one line's did not.
std::vector<std::string> no_fuse_lines(const RunRecord& r, unsigned words) {
    if (r.dead_line < 0)
        return {strprintf("no fuse blew in the first %u words that needed one (a data line held low, no programming "
                          "voltage on the supply pin, or a chip that takes no fuse); stopped after %u words, so that "
                          "no more pulses stress the chip",
                          words, words)};
    const int k = r.dead_line;
    return {strprintf("bit %d did not blow in %u words while the other bits did: data line D%d does not reach the "
                      "chip (socket pin %d)",
                      k, words, k, r.type->pins.data[k]),
            strprintf("%s stopped after word %03X, so that no more pulses stress the chip; the socket is powered down",
                      g_command.doing, static_cast<unsigned>(std::max(r.word, 0))) +
                blown_stay(r)};
}

void erase_progress() {
    if (g_command.progress) g_command.progress->erase();
}

// The phase of the progress line: "reading", "reading 1/2", "programming", "verifying" at the
// type's supply, else the level ("verify 4.5 V"; map's "reading 4.5 V"); blank's whole read is
// its check.
std::string phase_text(const RunRecord& r) {
    switch (r.phase) {
    case RunPhase::first_read: return "reading";
    case RunPhase::reading:
        if (g_command.request && g_command.request->command == CliCommand::blank) return "checking";
        return r.passes > 1 ? strprintf("reading %d/%d", r.pass + 1, r.passes) : std::string("reading");
    case RunPhase::programming:
    case RunPhase::repulsing: return "programming";
    case RunPhase::verifying:
        if (g_command.request && g_command.request->command == CliCommand::map) return "reading " + supply_text(r.vcc_code);
        return r.vcc_code == r.type->vcc_code ? std::string("verifying") : "verify " + supply_text(r.vcc_code);
    case RunPhase::idle:
    case RunPhase::done: break;
    }
    return "";
}

// The result of a run that ended with code, where the command noted none.
RunResult result_of(int code) {
    if (g_command.log.outcome.result) return *g_command.log.outcome.result;
    if (code == CLI_SUCCESS) return RunResult::ok;
    if (code == CLI_MISMATCH && g_command.request) {
        switch (g_command.request->command) {
        case CliCommand::blank: return RunResult::not_blank;
        case CliCommand::read:
        case CliCommand::map: return RunResult::unstable;
        default: return RunResult::differs;
        }
    }
    if (code == CLI_HARDWARE) return RunResult::fault;
    if (code > 128) return RunResult::stopped;
    return RunResult::error;
}

// What the run's record gives the log line: the counts the chip got, what it held at the end
// where the run read it at the type's supply, the supplies verified whole in the order read,
// read's unstable words. The one place where the run's own counts reach the log.
void outcome_from_run(CliRunOutcome& o, const RunRecord& r, CliCommand command) {
    if (command == CliCommand::program) {
        o.fuses_blown = r.fuses_blown;
        o.pulses = r.pulses;
        // A run stopped in a word before its read-back: what was pulsed there, not yet seen.
        if (r.stop != RunStop::none && r.word_pulsed)
            o.pulsed_unverified = static_cast<unsigned>(std::popcount(r.word_pulsed));
        if (r.pulses) o.longest_pulse_ms = static_cast<double>(r.longest_us) / 1000.0;
    }
    if (((command == CliCommand::read || command == CliCommand::map) && r.phase == RunPhase::done) ||
        (command == CliCommand::program && !r.unstable.empty()))
        o.unstable_words = static_cast<unsigned>(r.unstable.size());
    if (!o.chip_image && r.last >= r.first && std::all_of(r.chip_known + r.first, r.chip_known + r.last + 1, [](bool b) { return b; }))
        o.chip_image = std::vector<uint8_t>(r.chip + r.first, r.chip + r.last + 1);
    for (const LevelPass& pass : r.levels) {
        if (!pass.whole) continue;
        if (!o.margins) o.margins.emplace();
        const double volts = pass.vcc_code / 10.0;
        if (std::find(o.margins->begin(), o.margins->end(), volts) == o.margins->end()) o.margins->push_back(volts);
    }
    if (r.stop == RunStop::watchdog) o.stressed = true;
}

// The end of a command that touched the card, once: its line in the production log, from the
// command and its run's record (a line that cannot be written is said, and the exit code stays
// the chip's), then, with a serial, the line that names the chip and its result, so that even
// under -q each chip gets one.
void end_record(int code) {
    if (g_command.ended || !g_command.request || !cli_uses_card(*g_command.request)) return;
    g_command.ended = true;
    CliLogRecord& l = g_command.log;
    l.exit_code = code;
    l.seconds = static_cast<double>(clock_now_us() - g_command.started_us) / 1e6;
    l.device = selected_type().name;
    if (g_command.run) outcome_from_run(l.outcome, g_command.run->record, g_command.request->command);
    l.result = result_of(code);
    if (g_command.log_fd >= 0) {
        std::string error;
        if (!append_log_write(g_command.log_fd, cli_log_line(l), error) && g_command.err)
            cli_message(g_command.err, "cannot write the log " + g_command.request->log + ": " + error);
        append_log_close(g_command.log_fd);
        g_command.log_fd = -1;
    }
    if (l.serial && g_command.err) cli_message(g_command.err, *l.serial + " " + run_result_word(l.result));
}

// Run by signal_checkpoint before the program ends on a signal: the socket down first, then
// the line that says where the run stopped, the log. A reader that went away while the socket
// is down ends the command quietly, as a filter ends.
void stop_hook() {
    const int sig = signal_pending();
    const EngineRun* run = engine_active_run();
    const bool quiet = sig == SIGPIPE && !(run && run->record.powered);
    const RunRecord* r = engine_signal_stop(sig);
    erase_progress();
    if (g_command.output) g_command.output->file.abandon();   // no temporary left behind
    if (g_command.err && !quiet) {
        const char* name = signal_name(sig);
        if (r && r->word >= 0)
            cli_message(g_command.err, strprintf("%s stopped by %s", g_command.doing, name) + stop_place(*r, ""));
        else
            cli_message(g_command.err, std::string("stopped by ") + name);
        std::fflush(g_command.err);
    }
    note_result(RunResult::stopped);
    end_record(128 + sig);
}

// The selection (--type, else the settings file's) and the card's base (--io-base, else the
// settings file's) as the interactive program takes them from its settings file, before any
// file is read as the chip's image.
void settings_apply(const CliRequest& r) {
    const SettingsValues settings = settings_file_read(settings_file_name());
    int16_t manufacturer = settings.manufacturer_index, type = settings.type_index;
    if (!r.type.empty()) library_find(r.type, manufacturer, type);
    selection_set(manufacturer, type);
    card_set_io_base(r.io_base ? *r.io_base : settings.io_base);
}

// The library, a type a line, in columns: its maker, name, words x bits, supply and
// programming voltage as the device panel shows them, and where its programming data comes
// from.
int run_list(CliStreams& io) {
    std::vector<std::vector<std::string>> rows;
    for (const Manufacturer& m : g_device.library)
        for (int16_t i = 0; i < m.type_count; ++i) {
            const DeviceType& t = m.types[i];
            rows.push_back({m.name, t.name, strprintf("%d x %d", t.word_count, t.data_lines),
                            strprintf("VCC %3.1fV", static_cast<double>(t.vcc_code) * 0.1),
                            strprintf("Vprog %3.1fV", static_cast<double>(VPROG_VOLTS)), t.source});
        }
    std::vector<size_t> width(6, 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        cli_write(io.out, line + "\n");
    }
    cli_flush(io.out);
    return CLI_SUCCESS;
}

// The production log opened before the card is touched, and the run's record begun; false
// with the line said when it cannot be had.
bool open_log(const CliRequest& r, CliStreams& io) {
    if (r.log.empty() || !cli_uses_card(r)) return true;
    std::string error;
    g_command.log_fd = append_log_open(r.log, "the log", error);
    if (g_command.log_fd < 0) {
        cli_message(io.err, error);
        return false;
    }
    return true;
}

// The record of a command that touches the card begun at its start.
void begin_record(const CliRequest& r) {
    if (!cli_uses_card(r)) return;
    CliLogRecord& record = g_command.log;
    record.started_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    record.command = cli_command_name(r.command);
    if (!r.file.empty()) record.file = r.file;
    if (!r.serial.empty()) record.serial = r.serial;
    record.station = host_name();
}

}  // namespace

void CliObserver::phase_begins(const RunRecord& r) {
    const std::string text = phase_text(r);
    if (g_command.progress && !text.empty()) g_command.progress->phase(text);
}

void CliObserver::progress(const RunRecord& r) {
    if (g_command.progress) g_command.progress->update(r.done_us, r.plan_us, static_cast<uint32_t>(std::max(r.word, 0)));
}

void CliObserver::powered_down(const RunRecord&) { erase_progress(); }

// A pulse longer than the type's warning limit is a warning, up to --max-errors of them; one
// past its stop limit ends the run, whose lines say it.
void CliObserver::pulse_given(const RunRecord& r, const PulseRecord& p, PulseVerdict verdict) {
    if (verdict != PulseVerdict::long_pulse || !g_command.request) return;
    const int max = g_command.request->max_errors;
    if (max != 0 && r.long_pulses > static_cast<unsigned>(max)) return;
    erase_progress();
    cli_message(g_command.err, pulse_line(r, p));
}

// A job-control stop held to the end of a word: the line before the stop; after SIGCONT the
// line before the engine powers the socket up again at the supply of the pass it was in.
void CliObserver::paused(const RunRecord& r, int sig) {
    erase_progress();
    cli_message(g_command.err, strprintf("%s stopped by %s at word %03X", g_command.doing, signal_name(sig),
                                         static_cast<unsigned>(r.word)) +
                                   phase_words(r) + "; the socket is powered down");
    std::fflush(g_command.err);
}

void CliObserver::resumed(const RunRecord& r, int) {
    const auto next = static_cast<uint32_t>(r.word + 1);
    cli_message(g_command.err, next <= r.last
                                   ? strprintf("%s going on at word %03X", g_command.doing, static_cast<unsigned>(next))
                                   : strprintf("%s going on after word %03X", g_command.doing, static_cast<unsigned>(r.word)));
    std::fflush(g_command.err);
}

RunPolicy cli_policy(const CliRequest& r, const DeviceType& type) {
    RunPolicy p;
    p.passes = r.command == CliCommand::read || r.command == CliCommand::map ? r.passes : 1;
    p.read_back = true;
    p.retries = r.retries >= 0 ? r.retries : type.retries;
    p.every_bit = false;
    p.whole_compare = true;
    p.watchdog = true;
    p.check_card = true;
    p.rereads = USED_REREADS;
    p.give_up_words = GIVE_UP_WORDS;
    return p;
}

void note_result(RunResult result) { g_command.log.outcome.note(result); }

int card_open(CliStreams& io) {
    if (std::string refusal; !card_lock_take(refusal)) {
        cli_message(io.err, refusal);
        note_result(RunResult::in_use);
        return CLI_HARDWARE;
    }
    if (!card_detect()) {
        note_result(RunResult::no_card);
        cli_message(io.err,
                    strprintf("no programmer card answers at I/O base %X", static_cast<unsigned>(g_card.io_base)));
        return CLI_HARDWARE;
    }
    dac_zero();
    card_write(REG_STATUS, 0, STATUS_NONE);
    return CLI_SUCCESS;
}

int run_stopped(const EngineRun& run, CliStreams& io) {
    const RunRecord& r = run.record;
    erase_progress();
    if (g_command.output) g_command.output->file.abandon();
    std::vector<std::string> lines;
    int code = CLI_HARDWARE;
    switch (r.stop) {
    case RunStop::watchdog:
        lines = {pulse_line(r, r.too_long) +
                     strprintf(", longer than the %.0f ms the chip can take", run.type.pulse_stop_us / 1000.0),
                 stopped_line(r, "by the pulse watchdog")};
        if (!r.fault.empty()) lines.push_back("the card reported a fault: " + r.fault);
        lines.push_back("the chip was held too long at the programming voltage and should not be used in production");
        g_command.log.outcome.stressed = true;
        note_result(RunResult::pulse_too_long);
        break;
    case RunStop::fault:
        lines = {stopped_line(r, "by a fault of the card: " + r.fault)};
        note_result(RunResult::fault);
        break;
    case RunStop::card_gone:
        lines = {strprintf("the card at I/O base %X stopped answering during the run; the result cannot be trusted",
                           static_cast<unsigned>(g_card.io_base))};
        note_result(RunResult::fault);
        break;
    case RunStop::no_fuse_blew:
        lines = no_fuse_lines(r, run.policy.give_up_words);
        for (uint32_t a = r.first; a <= r.last && a < SOCKET_WORDS; ++a) g_command.log.outcome.failed.add_bits(a, r.left[a]);
        note_result(RunResult::no_fuse_blew);
        code = CLI_MISMATCH;
        break;
    case RunStop::none:
    case RunStop::signal:
    case RunStop::observer:
    case RunStop::image_ends: code = CLI_USAGE; break;
    }
    for (const std::string& line : lines) cli_message(io.err, line);
    std::fflush(io.err);
    return code;
}

void summary(const CliRequest& r, CliStreams& io, const std::string& text) {
    if (!r.quiet) cli_message(io.err, text);
}

void report_diagnoses(CliStreams& io, const std::vector<Diagnosis>& list) {
    for (const Diagnosis& d : list) {
        cli_message(io.err, d.line);
        g_command.log.outcome.diagnoses.push_back(d.line);
    }
}

bool print_lines(CliStreams& io, const std::vector<std::string>& lines, int max) {
    const size_t n = listed(lines.size(), max);
    if (n == 0) return true;
    if (io.out_closed) {
        cli_message(io.err, strprintf("(standard output) is closed: %zu %s not written", n, cli_plural(n, "line", "lines")));
        return false;
    }
    for (size_t i = 0; i < n; ++i) cli_write(io.out, lines[i]);
    cli_flush(io.out);
    return true;
}

size_t listed(size_t count, int max) { return max == 0 ? count : std::min(count, static_cast<size_t>(max)); }

std::span<const uint8_t> chip_words(const uint8_t (&words)[SOCKET_WORDS]) { return {words, cli_chip_words()}; }
std::span<const uint8_t> image_words(const ChipImage& image) { return {image.words, image.word_count}; }

uint16_t checksum_of(std::span<const uint8_t> words) {
    uint16_t sum = 0;
    for (uint8_t w : words) sum = static_cast<uint16_t>(sum + w);
    return sum;
}

void note_file_image(const ChipImage& image) {
    g_command.log.file_image = std::vector<uint8_t>(image.words, image.words + image.word_count);
}

int cli_execute(const CliRequest& r, CliStreams& io) {
    if (g_command.log_fd >= 0) append_log_close(g_command.log_fd);   // a run that a test ended midway
    g_command = CliCommandState{};
    g_command.err = io.err;
    g_command.request = &r;
    g_command.started_us = clock_now_us();
    begin_record(r);
    if (!open_log(r, io)) {
        end_record(CLI_USAGE);
        g_command = CliCommandState{};
        return CLI_USAGE;
    }
    Progress progress(io.err, io.err_is_terminal && !r.quiet, io.err_columns);
    g_command.progress = &progress;
    signal_set_stop_hook(stop_hook);
    settings_apply(r);
    // A command that touches the card has one run on it, whose record lives to the command's
    // end: the log and a signal's stop are made from it.
    CliObserver observer;
    std::optional<EngineRun> run;
    if (cli_uses_card(r)) {
        const DeviceType& type = selected_type();
        g_command.run = &run.emplace(type, cli_policy(r, type), &observer);
    }
    int code = CLI_USAGE;
    switch (r.command) {
    case CliCommand::check: code = run_check(r, io); break;
    case CliCommand::list: code = run_list(io); break;
    case CliCommand::tally: code = cli_tally(r, io); break;
    case CliCommand::identify: code = cli_identify(r, io); break;
    case CliCommand::map: code = cli_map(r, io, run ? &*run : nullptr); break;
    case CliCommand::read: code = run_read(r, io, *run); break;
    case CliCommand::blank: code = run_blank(r, io, *run); break;
    case CliCommand::verify: code = run_verify(r, io, *run); break;
    case CliCommand::program: code = run_program(r, io, *run); break;
    case CliCommand::none: break;
    }
    progress.erase();
    // The log has the run's result and the exit code as output errors leave it.
    g_command.log.outcome.result = result_of(code);
    code = cli_finish_output(io, code);
    end_record(code);
    g_command.run = nullptr;
    run.reset();
    card_lock_release();
    signal_set_stop_hook(nullptr);
    g_command = CliCommandState{};
    std::fflush(io.out);
    std::fflush(io.err);
    return code;
}
