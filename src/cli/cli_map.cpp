#include "cli/cli_map.h"

#include <ctime>
#include <span>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_fuse_map.h"
#include "cli/cli_margins.h"
#include "cli/cli_run.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/process/digest.h"
#include "platform/process/signals.h"

namespace {

// "MH74S571 pattern.hex: 512 x 4, 2025-06-01 14:03" and "CRC-32 2A44DAB5, SHA-1 119a...".
std::vector<std::string> title_of(const char* type, const std::string& name, std::span<const uint8_t> words) {
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* t = std::localtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", t);
    return {strprintf("%s %s: %zu x 4, %s", type, name.c_str(), words.size(), date),
            strprintf("CRC-32 %08X, SHA-1 %s", static_cast<unsigned>(digest_crc32(words)),
                      digest_sha1_hex(words).c_str())};
}

int load(const CliRequest& r, CliStreams& io, const std::string& file, ChipImage& image) {
    CliRequest one = r;
    one.file = file;
    if (file != r.file) {   // --against: known by its own name or content, at no offset
        one.format.reset();
        one.offset = 0;
    }
    return cli_load_image(one, io, image);
}

// Where the map goes, had before anything is read: the picture's file, and standard output for
// the text unless the picture goes there instead.
int open_outputs(const CliRequest& r, CliStreams& io, CliOutput& svg) {
    if (!r.svg.empty())
        if (const int code = cli_open_named_output(r.svg, io, svg, "no map was drawn")) return code;
    if (svg.stream != io.out && io.out_closed) {
        cli_message(io.err, "(standard output) is closed: no map was drawn");
        return CLI_USAGE;
    }
    return CLI_SUCCESS;
}

int draw(const CliRequest& r, CliStreams& io, CliOutput& svg, const FuseMap& map) {
    if (!r.svg.empty())
        if (const int code = cli_write_text(r.svg, io, svg, fuse_map_svg(map))) return code;
    if (svg.stream == io.out) return CLI_SUCCESS;   // "-", or a name of standard output
    // A failure to write is said, with the stream's others, at the command's end.
    cli_write(io.out, fuse_map_text(map, io.out_colour));
    cli_flush(io.out);
    return CLI_SUCCESS;
}

// The bits of each word that the passes read differently.
std::vector<uint8_t> unstable_bits(const RunRecord& rec, size_t words) {
    std::vector<uint8_t> bits(words);
    for (uint32_t a : rec.unstable) bits[a] = bits_varied(rec, a);
    return bits;
}

// "03A: reads B at 5.0 V, 3 at 4.5 V, B at 5.5 V": a word that a margin level read otherwise than
// the passes at the type's supply.
std::string margin_text(uint32_t word, uint8_t voted, int16_t vcc_code, std::span<const LevelPass> levels) {
    std::string text = strprintf("%03X: reads %X at %s", static_cast<unsigned>(word), static_cast<unsigned>(voted),
                                 supply_text(vcc_code).c_str());
    for (const LevelPass& pass : levels)
        text += strprintf(", %X at %s", static_cast<unsigned>(pass.found[word]), supply_text(pass.vcc_code).c_str());
    return text;
}

// The words the margin levels read otherwise, a line each up to --max-errors, and their count;
// their fuses for the log. The count of such words.
size_t report_margins(const CliRequest& r, CliStreams& io, const EngineRun& run, std::span<const uint8_t> words) {
    const std::vector<LevelPass>& levels = run.record.levels;
    if (levels.empty()) return 0;
    std::vector<uint32_t> found;
    for (uint32_t a = 0; a < words.size(); ++a) {
        uint8_t differs = 0;
        for (const LevelPass& pass : levels) differs |= pass.found[a] ^ words[a];
        if (!differs) continue;
        found.push_back(a);
        g_command.log.outcome.failed.add_bits(a, differs);
        note_result(RunResult::unstable);
    }
    const size_t shown = listed(found.size(), r.max_errors);
    for (size_t i = 0; i < shown; ++i)
        cli_message(io.err, margin_text(found[i], words[found[i]], run.type.vcc_code, levels));
    if (found.empty()) return 0;
    std::string at;
    for (const LevelPass& pass : levels) at += (at.empty() ? "" : " or ") + supply_text(pass.vcc_code);
    cli_message(io.err, strprintf("%zu of %zu %s read otherwise at %s than at %s", found.size(), words.size(),
                                  cli_plural(words.size(), "word", "words"), at.c_str(),
                                  supply_text(run.type.vcc_code).c_str()));
    return found.size();
}

// The map of the chip in the socket, read as read reads it, at the low and the high supply too
// with --margins.
int map_chip(const CliRequest& r, CliStreams& io, EngineRun& run, const ChipImage* wanted, CliOutput& svg) {
    std::vector<SupplyLevel> levels;
    if (r.margins) levels = {{r.vcc_low, true}, {r.vcc_high, true}};
    const HeldOutput held(svg);   // a stop leaves no temporary of the picture behind
    const std::span<const uint8_t> image = wanted ? image_words(*wanted) : std::span<const uint8_t>();
    ChipRead chip;
    if (const int code = chip_read(r, io, run, chip, levels, image)) return code;
    const RunRecord& rec = run.record;
    FuseMap map;
    map.words = chip.words;
    const std::vector<uint8_t> unstable = unstable_bits(rec, chip.words.size());
    if (rec.passes > 1) map.unstable = unstable;
    for (const LevelPass& pass : rec.levels)
        map.supplies.push_back({pass.vcc_code, std::span<const uint8_t>(pass.found, chip.words.size())});
    map.image = image;
    if (wanted) map.image_name = cli_input_name(r.against);
    map.title = title_of(run.type.name, "in the socket", map.words);
    signal_checkpoint();
    if (const int code = draw(r, io, svg, map)) return code;
    chip_read_report(r, io, run, chip);
    const size_t marginal = report_margins(r, io, run, chip.words);
    return marginal ? CLI_MISMATCH : chip.code;
}

}  // namespace

int cli_map(const CliRequest& r, CliStreams& io, EngineRun* run) {
    if (r.file == "-" && r.against == "-") {
        cli_message(io.err, "FILE and --against cannot both be standard input");
        return CLI_USAGE;
    }
    ChipImage image, wanted;
    if (!r.file.empty())
        if (const int code = load(r, io, r.file, image)) return code;
    if (!r.against.empty())
        if (const int code = load(r, io, r.against, wanted)) return code;
    CliOutput svg;
    if (const int code = open_outputs(r, io, svg)) return code;
    if (r.file.empty()) return run ? map_chip(r, io, *run, r.against.empty() ? nullptr : &wanted, svg) : CLI_USAGE;

    FuseMap map;
    map.words = image_words(image);
    if (!r.against.empty()) {
        map.image = image_words(wanted);
        map.image_name = cli_input_name(r.against);
    }
    map.title = title_of(selected_type().name, cli_input_name(r.file), map.words);
    return draw(r, io, svg, map);
}
