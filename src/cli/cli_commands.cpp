// The commands that read the chip (read, blank, verify) and check, which only reads a file: each
// its checks before the card is touched, one engine run, and its data lines and messages from
// the run's record. Data lines are written only once the socket is down, so that a reader that
// goes away (a broken pipe) can never end the program while the socket is powered.
#include <bit>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "cli/cli_identify.h"
#include "cli/cli_image_check.h"
#include "cli/cli_margins.h"
#include "cli/cli_run.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "device/run_diagnoses.h"
#include "platform/process/digest.h"
#include "platform/process/signals.h"

namespace {

// Writes nothing when the passes agreed. The closing line counts rec.unstable itself rather than
// n, so it gives the full number even when max_errors cut the list short.
void report_unstable(const CliRequest& r, CliStreams& io, const RunRecord& rec) {
    if (rec.unstable.empty()) return;
    const size_t n = listed(rec.unstable.size(), r.max_errors);
    for (size_t i = 0; i < n; ++i) cli_message(io.err, unstable_word_text(rec, rec.unstable[i]));
    cli_message(io.err, strprintf("%zu of %u %s unstable in %d passes; each bit is written as most passes read it "
                                  "(a tie: as the first pass)",
                                  rec.unstable.size(), static_cast<unsigned>(cli_chip_words()),
                                  cli_plural(cli_chip_words(), "word", "words"), rec.passes));
}

// The bits the passes read differently, for the log: unstable.
void note_unstable_bits(const RunRecord& rec) {
    for (uint32_t a : rec.unstable) {
        g_command.log.outcome.failed.add_bits(a, bits_varied(rec, a));
        note_result(RunResult::unstable);
    }
}

// The lines and their count; false as print_lines.
bool report_differences(CliStreams& io, const ChipImage& image, std::span<const LevelPass> levels, int max) {
    // The result is held rather than returned at once, so that the count line still goes to
    // standard error when the data lines could not be written; run_verify turns a false into
    // CLI_USAGE.
    const bool shown = print_lines(io, pass_difference_lines(image_words(image), levels), max);
    cli_message(io.err, pass_count_line(image_words(image), levels));
    return shown;
}

}  // namespace

// Merges the passes at all supply levels into one mask of failed bits per word, so a bit that
// fails at a single level is logged too. Each pass's found, and also when it is not null, must
// hold at least image.size() words, as the loop indexes them unchecked.
void note_failed_bits(std::span<const uint8_t> image, std::span<const LevelPass> passes, const uint8_t* also) {
    for (uint32_t a = 0; a < image.size(); ++a) {
        uint8_t differ = 0;
        // XOR leaves the wrong bits and OR gathers them: for image word 5, passes that found 5 and
        // 4 give 0 | 1, so bit 0 is logged.
        for (const LevelPass& pass : passes) differ |= pass.found[a] ^ image[a];
        if (differ) note_result(RunResult::differs);
        // Bits from also are logged even where every pass matched the image, but they do not by
        // themselves note the result as differs.
        if (const auto bits = static_cast<uint8_t>(differ | (also ? also[a] : 0)))
            g_command.log.outcome.failed.add_bits(a, bits);
    }
}

// Word 1A with the reads 3 and 7 gives "01A: unstable, read 3 7". There is no newline at the end,
// unlike the data lines that run_blank builds.
std::string unstable_text(uint32_t word, std::span<const uint8_t> reads) {
    std::string text = strprintf("%03X: unstable, read", static_cast<unsigned>(word));
    for (uint8_t r : reads) text += strprintf(" %X", static_cast<unsigned>(r));
    return text;
}

// The record keeps its words pass by pass; this collects one word across the passes, in pass
// order. reads_of must not exceed READ_PASSES_MAX, the size of the local array.
std::string unstable_word_text(const RunRecord& rec, uint32_t word) {
    const int reads = reads_of(rec);
    uint8_t words[READ_PASSES_MAX];
    for (int k = 0; k < reads; ++k) words[k] = rec.pass_words[k][word];
    return unstable_text(word, {words, static_cast<size_t>(reads)});
}

// Works from the file and the selected type alone, without an EngineRun. An image with no byte for
// the chip never reaches the report, since cli_load_image already refuses it.
int run_check(const CliRequest& r, CliStreams& io) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    cli_image_fits(r, io, image);
    unsigned fuses = 0;
    // Each set bit counts as one fuse: words 5 and 3 add 2 + 2 = 4. The loader keeps only bits
    // 0-3, so a word adds at most 4.
    for (uint32_t a = 0; a < image.word_count; ++a) fuses += static_cast<unsigned>(std::popcount(image.words[a]));
    const std::span<const uint8_t> words = image_words(image);
    const std::string report =
        strprintf("file:     %s\nformat:   %s\ntype:     %s, %u x %d\nrange:    %s\nwords:    %u of %u given\n"
                  "checksum: %04X\ncrc32:    %08X\nsha1:     %s\nfuses:    %u to blow\n",
                  cli_input_name(r.file).c_str(), cli_format_name(image.format), selected_type().name,
                  static_cast<unsigned>(image.word_count), selected_type().data_lines, image_coverage(image).c_str(),
                  image.given_count, static_cast<unsigned>(image.word_count), static_cast<unsigned>(checksum_of(words)),
                  static_cast<unsigned>(digest_crc32(words)), digest_sha1_hex(words).c_str(), fuses);
    // A failed write is not answered here: cli_finish_output finds it at the end and turns the
    // success into code 2.
    cli_write(io.out, report);
    cli_flush(io.out);
    return CLI_SUCCESS;
}

// Gives two codes. The returned one says whether the run came to its end; chip.code holds the
// verdict on the words. A caller must test the first before it uses chip. With an image the
// diagnoses are made against it, without one the run's own are taken.
int chip_read(const CliRequest& r, CliStreams& io, EngineRun& run, ChipRead& chip,
              std::span<const SupplyLevel> levels, std::span<const uint8_t> image) {
    if (const int code = card_open(io)) return code;
    g_command.doing = "read";
    if (!engine_read(run, levels)) return run_stopped(run, io);
    const RunRecord& rec = run.record;
    chip.words = chip_words(rec.voted);
    chip.diagnoses = image.empty() ? rec.diagnoses : diagnose_run(rec, image);
    note_unstable_bits(rec);
    // Every word F fails the read, as an empty socket reads, unless --empty-ok takes it.
    chip.empty = diagnosed(chip.diagnoses, DiagnosisKind::empty_socket) && !r.empty_ok;
    if (chip.empty) note_result(RunResult::empty);
    // --empty-ok lifts only the empty-socket verdict: a read with unstable words still ends in a
    // mismatch.
    chip.code = rec.unstable.empty() && !chip.empty ? CLI_SUCCESS : CLI_MISMATCH;
    return CLI_SUCCESS;
}

// Kept apart from chip_read so that run_read can write its output first and then explain the
// result. The hint about --empty-ok cannot appear when that option was given, as chip.empty is
// then false.
void chip_read_report(const CliRequest& r, CliStreams& io, const EngineRun& run, const ChipRead& chip) {
    report_unstable(r, io, run.record);
    report_diagnoses(io, chip.diagnoses);
    if (chip.empty)
        cli_message(io.err, "a chip that reads F in every word is taken for an empty socket (exit 1); --empty-ok "
                            "reads it as any other");
}

int run_read(const CliRequest& r, CliStreams& io, EngineRun& run) {
    // A binary file has no addresses to carry an offset; a text file's must fit 32 bits.
    if (r.offset && cli_output_format(r) == FileFormat::binary) {
        cli_message(io.err, "--offset has no meaning for a binary file; give -f ihex or -f srec");
        return CLI_USAGE;
    }
    // The subtraction stands on the limit's side because offset + words could wrap in 32 bits.
    // With 256 words the highest offset is FFFFFF00, which puts the last word at FFFFFFFF;
    // FFFFFF01 is refused.
    if (r.offset > UINT32_MAX - (cli_chip_words() - 1)) {
        cli_message(io.err, strprintf("--offset %X leaves no room for %u words below address 100000000",
                                      static_cast<unsigned>(r.offset), static_cast<unsigned>(cli_chip_words())));
        return CLI_USAGE;
    }
    // The output first: one that cannot be had is said before a read of the whole chip.
    CliOutput output;
    if (const int code = cli_open_output(r, io, output)) return code;
    std::vector<CliRomList> lists = cli_open_rom_lists(r, io);
    // A ROM list that cannot be read also ends the command here, before the card is opened.
    if (const int code = cli_rom_lists_readable(lists, io)) return code;
    // Declared after output and therefore destroyed before it, on every return below.
    const HeldOutput held(output);
    ChipRead chip;
    if (const int code = chip_read(r, io, run, chip)) return code;
    // A termination signal that came in during the read takes effect here, before any word is
    // written to the output.
    signal_checkpoint();
    // The voted words are written even when the read was unstable or looks empty; the verdict only
    // shows in the exit code. The log gets its copy of the image after this write has succeeded.
    if (const int code = cli_write_words(r, io, output, run.record.voted)) return code;
    g_command.log.file_image = std::vector<uint8_t>(chip.words.begin(), chip.words.end());
    chip_read_report(r, io, run, chip);
    summary(r, io,
            strprintf("read %u words of the %s into %s: checksum %04X, CRC-32 %08X, SHA-1 %s",
                      static_cast<unsigned>(cli_chip_words()), run.type.name, cli_output_name(r.file).c_str(),
                      static_cast<unsigned>(checksum_of(chip.words)), static_cast<unsigned>(digest_crc32(chip.words)),
                      digest_sha1_hex(chip.words).c_str()));
    cli_report_rom_matches(r, io, lists, chip.words);
    return chip.code;
}

// Compares the voted words with the type's own blank word rather than with 0. The lines that
// result also decide the exit code: with none the chip is blank.
int run_blank(const CliRequest& r, CliStreams& io, EngineRun& run) {
    if (const int code = card_open(io)) return code;
    g_command.doing = "blank check";
    if (!engine_read(run)) return run_stopped(run, io);
    const std::span<const uint8_t> words = chip_words(run.record.voted);
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < words.size(); ++a)
        if (words[a] != run.type.blank_word) {
            // Word 0A that reads 3 where the blank word is 0 gives "00A: found 3".
            lines.push_back(strprintf("%03X: found %X\n", static_cast<unsigned>(a), static_cast<unsigned>(words[a])));
            g_command.log.outcome.failed.add_bits(a, fuses_of(run.type, words[a]));
            note_result(RunResult::not_blank);
        }
    const std::vector<Diagnosis>& diagnoses = run.record.diagnoses;
    if (diagnosed(diagnoses, DiagnosisKind::empty_socket)) note_result(RunResult::empty);
    const bool shown = print_lines(io, lines, r.max_errors);
    if (!lines.empty())
        cli_message(io.err,
                    strprintf("%zu of %u words are not blank", lines.size(), static_cast<unsigned>(cli_chip_words())));
    report_diagnoses(io, diagnoses);
    // Lines that could not be written outrank the finding: the code is then 2 instead of 1, since
    // a script would otherwise trust an incomplete list.
    if (!lines.empty()) return shown ? CLI_MISMATCH : CLI_USAGE;
    summary(r, io, std::string("the ") + run.type.name + " is blank");
    return CLI_SUCCESS;
}

// The image is loaded and checked before card_open, so a bad file ends the command without
// touching the card.
int run_verify(const CliRequest& r, CliStreams& io, EngineRun& run) {
    ChipImage image;
    if (const int code = cli_load_image(r, io, image)) return code;
    cli_image_fits(r, io, image);
    note_file_image(image);
    if (const int code = card_open(io)) return code;
    // The type's own supply comes first and is always verified; --margins adds the low and then
    // the high level. With the default options these are 4.5 V and 5.5 V.
    std::vector<SupplyLevel> levels = {{run.type.vcc_code, false}};
    if (r.margins) {
        levels.push_back({r.vcc_low, true});
        levels.push_back({r.vcc_high, true});
    }
    g_command.doing = "verify";
    // False means that the run was stopped, not that words differ: differences are found
    // afterwards in the record's levels.
    if (!engine_verify(run, image_words(image), levels)) return run_stopped(run, io);
    const std::vector<LevelPass>& passes = run.record.levels;
    const bool differs = words_differing(image_words(image), passes) > 0;
    note_failed_bits(image_words(image), passes);
    // Nothing is printed for a matching chip, and shown is then true, so only a failed listing of
    // real differences can lead to CLI_USAGE.
    const bool shown = !differs || report_differences(io, image, passes, r.max_errors);
    const std::vector<Diagnosis>& diagnoses = run.record.diagnoses;
    // A line diagnosis is noted as the result only when words really differ.
    if (differs && diagnosed_line(diagnoses)) note_result(RunResult::line_fault);
    report_diagnoses(io, diagnoses);
    if (differs) return shown ? CLI_MISMATCH : CLI_USAGE;
    // Reached only when every level matched; a mismatch or a stopped run has returned before this
    // write.
    card_write(REG_STATUS, 0, STATUS_PASSED);
    std::string text = std::string("the ") + run.type.name + " matches " + cli_input_name(r.file);
    if (r.margins) text += " at " + supplies_text(passes);
    summary(r, io, text);
    return CLI_SUCCESS;
}
