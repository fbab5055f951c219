/*
 * Holds a loaded image against the selected chip and puts what does not fit into words.
 * cli_image_fits is the function here that prints and decides: it works out the data outside the
 * chip, then a binary file's length, sends a line for each misfit to io.err and turns them into an
 * exit code. The other public functions return text, where "" from high_bits_vary or
 * image_coverage_line means there is nothing to say. Walks over the image go by chip word address,
 * the index that words, high and given share.
 */
#include "cli/cli_image_check.h"

#include "cli/cli_text.h"
#include "device/device_library.h"

namespace {
constexpr int FIRST_BYTES = 4;

// Joins the two halves of the byte again: high 3 and word A at address 0 give "3A at 000".
std::string byte_at(const ChipImage& image, uint32_t a) {
    return strprintf("%02X at %03X", static_cast<unsigned>(image.high[a] << 4 | image.words[a]), static_cast<unsigned>(a));
}
}  // namespace

std::string high_bits_vary(const ChipImage& image) {
    // Stays -1 until a given word is found; with none, vary stays false and the function returns
    // before first is used as an index below.
    int first = -1;
    bool vary = false;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (!image.given[a]) continue;
        if (first < 0) first = static_cast<int>(a);
        vary = vary || image.high[a] != image.high[first];
    }
    if (!vary) return "";
    std::string seen;
    int listed = 0;
    bool shown_both = false;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        if (!image.given[a]) continue;
        const bool differs = image.high[a] != image.high[first];
        // After the first four, agreeing bytes are passed over until one differs: 30, 31, 32, 33,
        // 34, 41 lists the first four and then 41, so the list never exceeds five.
        if (listed < FIRST_BYTES || (!shown_both && differs)) {
            seen += (listed ? ", " : "") + byte_at(image, a);
            ++listed;
            shown_both = shown_both || differs;
        }
        if (listed >= FIRST_BYTES && shown_both) break;
    }
    if (static_cast<unsigned>(listed) < image.given_count) seen += ", ...";
    return "bits 4-7 vary: " + seen;
}

namespace {

using ull = unsigned long long;

// Where the chip lies among the file's addresses: "(000-1FF)", or with an offset "(file
// addresses 8000-81FF)".
std::string chip_place(const ChipImage& image, uint32_t offset) {
    // Summed in 64 bits, because a high offset plus the word count can pass what 32 bits hold.
    const uint64_t last = uint64_t{offset} + image.word_count - 1;
    if (offset == 0) return strprintf("(000-%03llX)", static_cast<ull>(last));
    return strprintf("(file addresses %03X-%03llX)", static_cast<unsigned>(offset), static_cast<ull>(last));
}

// The data outside the chip that --clip is for: all of it for a text file; for a binary file
// the bytes before the offset (those past the chip's end are its length's, which --size-ok is
// for).
struct Outside {
    uint64_t bytes = 0;
    AddressRanges at;
};

Outside outside_of(const ChipImage& image, uint32_t offset) {
    Outside o;
    if (image.format != FileFormat::binary) {
        o.bytes = image.outside;
        o.at = image.outside_at;
    } else if (offset > 0) {
        // The bytes before the offset are 0 to offset - 1, so offset 100 hex gives 256 bytes at
        // 000-0FF. The test for 0 above keeps offset - 1 from wrapping around.
        o.bytes = offset;
        o.at.add(0, offset - 1);
    }
    return o;
}

// "256 bytes at 200-2FF lie outside the MH74S571 (000-1FF)", and what that means to the command.
std::string outside_line(const CliRequest& r, const ChipImage& image, const Outside& o) {
    std::string line = strprintf("%llu %s at %s %s outside the %s %s", static_cast<ull>(o.bytes),
                                 cli_plural(o.bytes, "byte", "bytes"), address_ranges_text(o.at).c_str(),
                                 cli_plural(o.bytes, "lies", "lie"), selected_type().name,
                                 chip_place(image, r.offset).c_str());
    // The wording has to agree with cli_image_fits, which refuses on the same test: program
    // without --clip.
    switch (r.command) {
    case CliCommand::program:
        if (r.clip) return line + "; not programmed (--clip)";
        return line + "; nothing was programmed; " + offset_hint(image, r.offset) + ", --clip programs what fits";
    case CliCommand::verify: return line + "; not compared; " + offset_hint(image, r.offset);
    default: return line + "; program refuses it without --clip; " + offset_hint(image, r.offset);
    }
}

// "img256.bin is 256 bytes; the MH74S571 holds 512 words", and what that means to the command.
std::string size_line(const CliRequest& r, const ChipImage& image, uint64_t bytes) {
    const std::string name = cli_input_name(r.file);
    std::string line =
        r.offset == 0
            ? strprintf("%s is %llu %s", name.c_str(), static_cast<ull>(bytes), cli_plural(bytes, "byte", "bytes"))
            : strprintf("%s has %llu %s from --offset %X", name.c_str(), static_cast<ull>(bytes),
                        cli_plural(bytes, "byte", "bytes"), static_cast<unsigned>(r.offset));
    line += strprintf("; the %s holds %u words", selected_type().name, static_cast<unsigned>(image.word_count));
    // What is left blank, or left over past the chip's last word.
    const bool short_file = bytes < image.word_count;
    // The subtraction is unsigned, so a short file must not reach it. The caller passes no exact
    // fit, hence over is at least 1 for a file that is not short.
    const uint64_t over = short_file ? 0 : bytes - image.word_count;
    std::string rest;
    // For 512 words, 256 bytes give "words 100-1FF are", 513 give "the byte past word 1FF is" and
    // 1024 give "the 512 bytes past word 1FF are". Each ends in its verb, so the endings below
    // complete the sentence.
    if (short_file)
        rest = strprintf("words %03llX-%03X are", static_cast<ull>(bytes), static_cast<unsigned>(image.word_count - 1));
    else if (over == 1)
        rest = strprintf("the byte past word %03X is", static_cast<unsigned>(image.word_count - 1));
    else
        rest = strprintf("the %llu bytes past word %03X are", static_cast<ull>(over),
                         static_cast<unsigned>(image.word_count - 1));
    switch (r.command) {
    case CliCommand::program:
        if (!r.size_ok) return line + "; --size-ok programs it anyway";
        return line + "; " + rest + (short_file ? " left blank" : " not programmed") + " (--size-ok)";
    case CliCommand::verify: return line + "; " + rest + (short_file ? " compared as blank" : " not compared");
    default: return line + "; program refuses it without --size-ok";
    }
}

}  // namespace

std::string offset_hint(const ChipImage& image, uint32_t offset) {
    const auto low = static_cast<ull>(image.data_low);
    // data_high is the last address itself, so the difference is one less than the span: 200-3FF
    // gives 1FF, which is below 512 words and fits.
    if (image.data_high - image.data_low < image.word_count) return strprintf("--offset %llX puts it on the chip", low);
    // The data is longer than the chip and already starts at its first word, so no offset would
    // take in all of it.
    if (image.data_low == offset) return "--offset moves the data";
    return strprintf("--offset %llX puts %03llX-%03llX on the chip", low, low, low + image.word_count - 1);
}

// Both checks run before the return, so one run reports both misfits. Each switch answers for its
// own check: --clip does not excuse a wrong length, nor --size-ok data outside the chip.
int cli_image_fits(const CliRequest& r, CliStreams& io, const ChipImage& image) {
    bool refused = false;
    const Outside outside = outside_of(image, r.offset);
    if (outside.bytes) {
        cli_message(io.err, outside_line(r, image, outside));
        refused = r.command == CliCommand::program && !r.clip;
    }
    if (image.format == FileFormat::binary) {
        // A binary file's data is its bytes from address 0 on, in one piece.
        const uint64_t length = image.data_low <= image.data_high ? image.data_high + 1 : 0;
        // An offset at or past the end leaves 0 bytes instead of wrapping around. A file of 300
        // hex bytes read from offset 100 leaves 200, which fits 512 words exactly.
        const uint64_t bytes = length > r.offset ? length - r.offset : 0;
        if (bytes != image.word_count) {
            cli_message(io.err, size_line(r, image, bytes));
            refused = refused || (r.command == CliCommand::program && !r.size_ok);
        }
    }
    return refused ? CLI_USAGE : CLI_SUCCESS;
}

std::string image_coverage(const ChipImage& image) {
    constexpr int SHOWN = 8;
    std::string text;
    int ranges = 0;
    for (uint32_t a = 0; a < image.word_count; ++a) {
        // A range is handled at its first word, one whose predecessor is not given; its later
        // words are skipped here.
        if (!image.given[a] || (a > 0 && image.given[a - 1])) continue;
        uint32_t end = a;
        while (end + 1 < image.word_count && image.given[end + 1]) ++end;
        // Ranges past the eighth are still counted, for the total in the closing "... (10
        // ranges)".
        if (++ranges > SHOWN) continue;
        if (ranges > 1) text += ", ";
        text += strprintf("%03X-%03X", static_cast<unsigned>(a), static_cast<unsigned>(end));
    }
    if (ranges > SHOWN) text += strprintf(", ... (%d ranges)", ranges);
    return text;
}

std::string image_coverage_line(const ChipImage& image, const std::string& name) {
    if (image.given_count == image.word_count) return "";
    return strprintf("%s gives %u of %u words: %s; the others stay blank (0)", name.c_str(), image.given_count,
                     static_cast<unsigned>(image.word_count), image_coverage(image).c_str());
}
