#include "cli/cli_map.h"

#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_fuse_map.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/process/digest.h"

namespace {

// "MH74S571 pattern.hex: 512 x 4, 2025-06-01 14:03" and "CRC-32 2A44DAB5, SHA-1 119a...".
std::vector<std::string> title_of(const std::string& name, std::span<const uint8_t> words) {
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* t = std::localtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", t);
    return {strprintf("%s %s: %zu x 4, %s", selected_type().name, name.c_str(), words.size(), date),
            strprintf("CRC-32 %08X, SHA-1 %s", static_cast<unsigned>(digest_crc32(words)), digest_sha1_hex(words).c_str())};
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

}  // namespace

int cli_map(const CliRequest& r, CliStreams& io) {
    if (r.file == "-" && r.against == "-") {
        cli_message(io.err, "FILE and --against cannot both be standard input");
        return CLI_USAGE;
    }
    ChipImage image, wanted;
    if (const int code = load(r, io, r.file, image)) return code;
    if (!r.against.empty())
        if (const int code = load(r, io, r.against, wanted)) return code;
    CliOutput svg;
    if (!r.svg.empty())
        if (const int code = cli_open_named_output(r.svg, io, svg, "no map was drawn")) return code;

    FuseMap map;
    map.words = std::span<const uint8_t>(image.words, image.word_count);
    if (!r.against.empty()) {
        map.image = std::span<const uint8_t>(wanted.words, wanted.word_count);
        map.image_name = cli_input_name(r.against);
    }
    map.title = title_of(cli_input_name(r.file), map.words);

    if (!r.svg.empty())
        if (const int code = cli_write_text(r.svg, io, svg, fuse_map_svg(map))) return code;
    if (r.svg == "-") return CLI_SUCCESS;
    if (io.out_closed) {
        cli_message(io.err, "(standard output) is closed: no map was drawn");
        return CLI_USAGE;
    }
    // A failure to write is said, with the stream's others, at the command's end.
    cli_write(io.out, fuse_map_text(map, io.out_colour));
    cli_flush(io.out);
    return CLI_SUCCESS;
}
