// program: the file's checks before the card is touched, the engine's program run, and what
// the record says of it: the refusal of a used chip, the dry run's estimate, the fuses that did
// not blow, the differences at each supply, the pulses.
#include <bit>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli_image_check.h"
#include "cli/cli_margins.h"
#include "cli/cli_run.h"
#include "cli/cli_text.h"
#include "device/run_diagnoses.h"

namespace {

// What a program run's lines need besides its record.
struct ProgramReport {
    const CliRequest& r;
    const ChipImage& image;
    const EngineRun& run;
    FinalVerify verify;
    std::string name;                   // of the file, for messages
    std::vector<Diagnosis> diagnoses;   // of the first read and of the final verify
};

// An image whose bits 4-7 vary is not one of this chip: refused before the card is touched,
// unless --force.
int four_bit_image(const CliRequest& r, CliStreams& io, const ChipImage& image) {
    if (r.force) return CLI_SUCCESS;
    const std::string seen = high_bits_vary(image);
    if (seen.empty()) return CLI_SUCCESS;
    cli_message(io.err, cli_input_name(r.file) + ": " + seen + "; not a 4-bit image; --force programs bits 0-3 anyway");
    return CLI_USAGE;
}

// Words that looked used and read differently when read again: not a used chip but an
// unstable one (a bad contact), named with its line where one line explains it; nothing was
// programmed.
int report_unstable_chip(const ProgramReport& p, CliStreams& io) {
    const RunRecord& rec = p.run.record;
    note_result(RunResult::unstable);
    if (diagnosed_line(p.diagnoses)) note_result(RunResult::line_fault);
    const size_t n = listed(rec.unstable.size(), p.r.max_errors);
    for (size_t i = 0; i < rec.unstable.size(); ++i) {
        const uint32_t a = rec.unstable[i];
        g_command.log.outcome.failed.add_bits(a, bits_varied(rec, a));
        if (i < n) cli_message(io.err, unstable_word_text(rec, a));
    }
    const bool all = rec.unstable.size() == rec.refused.size();
    const std::string of = rec.reread_words < rec.refused.size()
                               ? strprintf("the first %u of the %zu words", rec.reread_words, rec.refused.size())
                               : strprintf("the %zu %s", rec.refused.size(), cli_plural(rec.refused.size(), "word", "words"));
    cli_message(io.err, strprintf("%zu of %s with a fuse blown where %s wants it intact read differently when read %d "
                                  "more times: %s; nothing was programmed",
                                  rec.unstable.size(), of.c_str(), p.name.c_str(), rec.rereads,
                                  all ? "the chip is not used but unstable"
                                      : "the chip is unstable, so whether it is used cannot be told"));
    report_diagnoses(io, p.diagnoses);
    return CLI_MISMATCH;
}

// What cannot be programmed: the words listed, not one pulse given.
int report_refused(const ProgramReport& p, CliStreams& io) {
    const RunRecord& rec = p.run.record;
    if (diagnosed(p.diagnoses, DiagnosisKind::empty_socket)) note_result(RunResult::empty);
    if (!rec.unstable.empty()) return report_unstable_chip(p, io);
    note_result(RunResult::used);
    if (diagnosed_line(p.diagnoses)) note_result(RunResult::line_fault);
    for (uint32_t a = 0; a < p.image.word_count; ++a)
        g_command.log.outcome.failed.add_bits(a, static_cast<uint8_t>(rec.pass_words[0][a] & ~p.image.words[a]));
    std::vector<std::string> lines;
    for (uint32_t a : rec.refused) lines.push_back(difference_line(a, p.image.words[a], rec.pass_words[0][a]));
    const bool shown = print_lines(io, lines, p.r.max_errors);
    cli_message(io.err, strprintf("%zu %s a fuse blown where %s wants it intact; nothing was programmed",
                                  lines.size(), cli_plural(lines.size(), "word has", "words have"), p.name.c_str()));
    report_diagnoses(io, p.diagnoses);
    return shown ? CLI_MISMATCH : CLI_USAGE;
}

// "with the verify at 4.5 V and 5.5 V", for the dry run's estimate.
std::string verify_words(const ProgramReport& p) {
    switch (p.verify) {
    case FinalVerify::none: return "";
    case FinalVerify::nominal: return " with the verify";
    case FinalVerify::margins:
        return " with the verify at " + supply_text(p.r.vcc_low) + " and " + supply_text(p.r.vcc_high);
    }
    return "";
}

// "nothing to program: the MH74S571 holds firmware.hex already".
std::string nothing_to_program(const ProgramReport& p) {
    return std::string("nothing to program: the ") + p.run.type.name + " holds " + p.name + " already";
}

void report_dry_run(const ProgramReport& p, CliStreams& io) {
    const RunRecord& rec = p.run.record;
    report_diagnoses(io, p.diagnoses);
    if (const std::string covers = image_coverage_line(p.image, p.name); !covers.empty()) summary(p.r, io, covers);
    if (rec.plan_fuses == 0) {
        summary(p.r, io, nothing_to_program(p));
        return;
    }
    const uint64_t least = program_least_us(p.run.type, rec.plan_fuses, rec.plan_words, p.verify);
    summary(p.r, io,
            strprintf("dry run: %u %s to blow in %u %s of the %s, about %.1f s%s; nothing was programmed",
                      rec.plan_fuses, cli_plural(rec.plan_fuses, "fuse", "fuses"), rec.plan_words,
                      cli_plural(rec.plan_words, "word", "words"), p.run.type.name, static_cast<double>(least) / 1e6,
                      verify_words(p).c_str()));
}

// "962 pulses given, the longest 4.0 ms".
std::string pulses_text(const RunRecord& rec) {
    return strprintf("%u %s given, the longest %.1f ms", rec.pulses, cli_plural(rec.pulses, "pulse", "pulses"),
                     static_cast<double>(rec.longest_us) / 1000.0);
}

// The pulses that lasted longer than the type's warning limit, counted after those listed; a
// warning, so -q keeps it.
void report_long_pulses(const EngineRun& run, CliStreams& io) {
    const RunRecord& rec = run.record;
    if (!rec.long_pulses) return;
    cli_message(io.err, strprintf("%u of %u %s lasted longer than %.1f ms (the train asks for %.1f ms)", rec.long_pulses,
                                  rec.pulses, cli_plural(rec.pulses, "pulse", "pulses"),
                                  static_cast<double>(run.type.pulse_warn_us) / 1000.0,
                                  static_cast<double>(train_pulse_us(run.type.train)) / 1000.0));
}

// "03A: bit 2 read 0 at 4.5 V; pulsed again, holds at 4.5 and 5.5 V": each fuse a margin pass
// found intact and that was pulsed again, where it read intact and how it reads now; a
// warning, so -q keeps it, at most --max-errors of them.
void report_marginal(const ProgramReport& p, CliStreams& io) {
    const RunRecord& rec = p.run.record;
    const DeviceType& type = p.run.type;
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < p.image.word_count; ++a)
        for (int k = 0; k < type.data_lines; ++k) {
            const auto bit = static_cast<uint8_t>(1u << k);
            if (!(rec.repulsed[a] & bit)) continue;
            std::vector<int16_t> found_intact, still_intact, all;
            for (const LevelPass& pass : rec.levels) {
                all.push_back(pass.vcc_code);
                if (pass.mended[a] & bit) found_intact.push_back(pass.vcc_code);
                if (!(fuses_of(type, pass.found[a]) & bit)) still_intact.push_back(pass.vcc_code);
            }
            const int intact_level = type.blank_word >> k & 1;
            lines.push_back(strprintf("%03X: bit %d read %d at %s; pulsed again, ", static_cast<unsigned>(a), k,
                                      intact_level, volts_text(found_intact).c_str()) +
                            (still_intact.empty() ? "holds at " + volts_text(all)
                                                  : strprintf("still reads %d at ", intact_level) + volts_text(still_intact)));
        }
    const size_t n = listed(lines.size(), p.r.max_errors);
    for (size_t i = 0; i < n; ++i) cli_message(io.err, lines[i]);
}

// The end of a run that programmed or verified: what did not blow, what still differs, or the
// summary.
int report_program(const ProgramReport& p, CliStreams& io) {
    const RunRecord& rec = p.run.record;
    const std::span<const uint8_t> image = image_words(p.image);
    const std::vector<LevelPass>& levels = rec.levels;
    const bool differs = words_differing(image, levels) > 0;
    note_failed_bits(image, levels, rec.left);
    if (differs && diagnosed_line(p.diagnoses)) note_result(RunResult::line_fault);
    unsigned again = 0;
    for (uint32_t a = 0; a < image.size(); ++a) {
        g_command.log.outcome.marginal.add_bits(a, rec.repulsed[a]);
        again += static_cast<unsigned>(std::popcount(rec.repulsed[a]));
    }
    std::vector<std::string> not_blown;
    for (uint32_t a = 0; a < image.size(); ++a)
        for (int k = 0; k < p.run.type.data_lines; ++k)
            if (rec.left[a] & (1u << k)) not_blown.push_back(strprintf("%03X: bit %d did not blow\n", static_cast<unsigned>(a), k));
    bool shown = true;
    report_long_pulses(p.run, io);
    report_marginal(p, io);
    if (!not_blown.empty()) {
        note_result(RunResult::fuse_failed);
        shown = print_lines(io, not_blown, p.r.max_errors);
        const int rounds = 1 + p.run.policy.retries;
        cli_message(io.err, strprintf("%zu %s did not blow after %d %s each", not_blown.size(),
                                      cli_plural(not_blown.size(), "fuse", "fuses"), rounds,
                                      cli_plural(static_cast<uint64_t>(rounds), "pulse", "pulses")));
    }
    if (differs) {
        shown = print_lines(io, pass_difference_lines(image, levels), p.r.max_errors) && shown;
        cli_message(io.err, pass_count_line(image, levels));
    }
    report_diagnoses(io, p.diagnoses);
    if (differs || !not_blown.empty()) {
        if (rec.pulses) summary(p.r, io, pulses_text(rec));
        return shown ? CLI_MISMATCH : CLI_USAGE;
    }
    card_write(REG_STATUS, 0, STATUS_PASSED);
    std::string text;
    if (rec.plan_fuses > 0)
        text = strprintf("programmed %s into the %s: %u %s blown in %u %s", p.name.c_str(), p.run.type.name, rec.fuses_blown,
                         cli_plural(rec.fuses_blown, "fuse", "fuses"), rec.plan_words,
                         cli_plural(rec.plan_words, "word", "words"));
    else if (again > 0)
        text = strprintf("programmed %s into the %s: no fuse was missing at %s", p.name.c_str(), p.run.type.name,
                         supply_text(p.run.type.vcc_code).c_str());
    else
        text = nothing_to_program(p);
    if (rec.pulses) text += "; " + pulses_text(rec);
    if (p.verify == FinalVerify::nominal)
        text += strprintf("; all %u words verify", static_cast<unsigned>(p.image.word_count));
    if (p.verify == FinalVerify::margins)
        text += strprintf("; all %u words verify at %s", static_cast<unsigned>(p.image.word_count),
                          supplies_text(rec.levels).c_str());
    if (again > 0) {
        text += strprintf("; verified, with %u marginal %s", again, cli_plural(again, "fuse", "fuses"));
        note_result(RunResult::marginal);
    }
    summary(p.r, io, text);
    return CLI_SUCCESS;
}

}  // namespace

int run_program(const CliRequest& r, CliStreams& io, EngineRun& run) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    note_file_image(image);
    if (const int code = four_bit_image(r, io, image)) {
        note_result(RunResult::not_4_bit);
        return code;
    }
    if (const int code = cli_image_fits(r, io, image)) {
        note_result(RunResult::does_not_fit);
        return code;
    }
    if (const int code = card_open(io)) return code;
    ProgramReport p{r, image, run, cli_final_verify(r), cli_input_name(r.file), {}};
    ProgramSteps steps;
    steps.verify = p.verify;
    steps.low = {r.vcc_low, true};
    steps.high = {r.vcc_high, true};
    steps.dry_run = r.dry_run;
    g_command.doing = "program";
    if (!engine_program(run, image_words(image), steps)) return run_stopped(run, io);
    const RunRecord& rec = run.record;
    // What the first read shows (an empty socket, another chip; when it refuses the image, a
    // stuck line or words that change when read again), then the final words.
    p.diagnoses = rec.diagnoses;
    if (!rec.refused.empty()) return report_refused(p, io);
    if (r.dry_run) {
        report_dry_run(p, io);
        return CLI_SUCCESS;
    }
    return report_program(p, io);
}
