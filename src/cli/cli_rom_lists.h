// A dump named from the ROM lists that ROM managers and emulators publish, in the Logiqx XML
// form: <datafile> of <machine> or <game> sets, and software lists' <softwarelist> of
// <software> sets, each set with its name, its <description> and <rom name size crc sha1
// status> elements (a software list's inside <part><dataarea>). A list is read as a stream,
// in constant memory whatever its length; only the matches are kept.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "platform/dos/xml_stream.h"

// One form an image may be kept in, with its size and digests.
struct RomForm {
    const char* how;       // "" as it is; else how it was made from the image, for the match line
    uint64_t size = 0;
    uint32_t crc32 = 0;
    std::string sha1;      // 40 lower-case hexadecimal digits
};

// The forms a 4-bit PROM's image is kept in, each once: the image as it is (the file's bytes
// from word 0 to the last word it gives, bits 4-7 as given), one word a byte in the low nibble
// (the usual form, the chip's every word), in the high nibble, and the lower half alone (a
// 256 x 4 chip read as a 512 x 4 one).
std::vector<RomForm> rom_forms_of_image(const ChipImage& image);
// The same for words read from a chip (bits 0-3 each): then the image as it is is the low
// nibble's form.
std::vector<RomForm> rom_forms_of_words(std::span<const uint8_t> words);

constexpr size_t ROM_MATCHES_KEPT = 1000;

// A ROM of a list that one of the forms is.
struct RomMatch {
    size_t image = 0;   // the index of the image among those looked up
    size_t form = 0;    // the index of the form among the image's
    std::string list, set, rom, description, status;
    uint64_t size = 0;
};

// What the lists hold near an image's size, for a line when nothing matched.
struct RomSizes {
    uint64_t roms = 0;          // ROMs with a CRC, in all the lists read
    uint64_t same_size = 0;     // of them, those of the image's size
    uint64_t below = 0, above = 0;   // the nearest other sizes seen, 0 for none
};

// The images' forms looked up in one list after another.
class RomLookup {
public:
    // forms[i]: the forms of image i; size_of[i]: its size for RomSizes (its chip's words).
    RomLookup(std::vector<std::vector<RomForm>> forms, std::vector<uint64_t> size_of);
    // Reads one list opened ahead (a file; gzip-compressed too) through to its end, named name
    // in the matches. False with the failure when it cannot be read or is not well-formed; the
    // matches found before stay.
    bool read_list(const std::string& name, XmlSource& source, XmlFailure& failure);
    // The same from a list's text in two pieces (any cut), for the tests and the fuzzer.
    bool read_list_text(const std::string& name, std::string_view first, std::string_view rest, XmlFailure& failure);

    // The matches, at most ROM_MATCHES_KEPT of them, in the lists' order; unlisted() counts
    // those past it, so that a list of nothing but one dump over and over is read in constant
    // memory too.
    const std::vector<RomMatch>& matches() const { return matches_; }
    uint64_t unlisted(size_t image) const { return image < unlisted_.size() ? unlisted_[image] : 0; }
    const RomSizes& sizes(size_t image) const { return sizes_[image]; }
    const std::vector<std::vector<RomForm>>& forms() const { return forms_; }

    class Reader;   // the handler of one list

private:
    friend class Reader;
    std::vector<std::vector<RomForm>> forms_;
    std::vector<uint64_t> size_of_;
    std::vector<RomSizes> sizes_;
    std::vector<RomMatch> matches_;
    std::vector<uint64_t> unlisted_;
};

// "set/rom (512, good) "description"" and how the form was made, for the match lines.
std::string rom_match_text(const RomLookup& lookup, const RomMatch& m, bool with_list);
