/*
 * Tells which known ROMs an image or a chip's words match, by way of a RomLookup that is given the
 * images first and then fed every list. cli_identify does the whole job for files: it loads them,
 * opens and reads the lists, writes matches to standard output and sends the rest to the error
 * stream. For a chip the steps are separate: cli_open_rom_lists opens, cli_rom_lists_readable
 * refuses if one failed, and cli_report_rom_matches reads those same lists once the words are
 * there.
 */
#include "cli/cli_identify.h"

#include "cli/cli_files.h"
#include "cli/cli_rom_lists.h"
#include "cli/cli_text.h"
#include "platform/process/signals.h"

namespace {

// Every list read into the lookup; a list that cannot be read or is not well-formed is said
// with its line. False when one was.
bool read_lists(CliStreams& io, std::vector<CliRomList>& lists, RomLookup& lookup) {
    bool ok = true;
    for (CliRomList& list : lists) {
        if (list.closed) {
            cli_message(io.err, list.name + " is closed: nothing was read");
            ok = false;
            continue;
        }
        // Starts from the failure of the opening, so a list that never opened is reported by the
        // same code below as one that broke off while being read.
        XmlFailure failure = list.failure;
        // A list that fails does not stop the loop: the lists after it are still read and may
        // match.
        if (list.opened && lookup.read_list(list.name, list.source, failure)) continue;
        ok = false;
        // A read that a signal broke off is the signal's.
        signal_checkpoint();
        if (failure.cannot_read)
            cli_message(io.err, list.name + ": cannot read: " + failure.why);
        else
            cli_message(io.err, strprintf("%s:%ld: %s; %s", list.name.c_str(), failure.line, failure.why.c_str(),
                                          failure.limit ? "the list is not read further" : "not a well-formed ROM list"));
    }
    return ok;
}

// "a.dat", "a.dat and b.dat", "a.dat, b.dat and c.dat".
std::string names_of(const std::vector<std::string>& lists) {
    std::vector<std::string> names;
    for (const std::string& list : lists) names.push_back(cli_input_name(list));
    return list_text(names);
}

// Why nothing matched: how many ROMs the lists hold, how many of the image's size, the
// nearest other sizes: "no match among 3 ROMs in a.dat: 2 of 512 bytes, none with this
// CRC-32 and SHA-1; the nearest other sizes 256 and 1024".
std::string no_match_text(const CliRequest& r, const RomLookup& lookup, size_t image, uint64_t size) {
    const RomSizes& s = lookup.sizes(image);
    if (s.roms == 0)
        return "no match: " + names_of(r.dat) + (r.dat.size() == 1 ? " holds" : " hold") +
               " no ROM with a CRC-32; not a ROM list?";
    std::string text = strprintf("no match among %llu %s in %s: %llu of %llu bytes", static_cast<unsigned long long>(s.roms),
                                 cli_plural(s.roms, "ROM", "ROMs"), names_of(r.dat).c_str(),
                                 static_cast<unsigned long long>(s.same_size), static_cast<unsigned long long>(size));
    if (s.same_size) text += ", none with this CRC-32 and SHA-1";
    // Zero stands for no such size. When just one of the two is set, the OR below yields it: 0 |
    // 1024 is 1024.
    if (s.below && s.above)
        text += strprintf("; the nearest other sizes %llu and %llu", static_cast<unsigned long long>(s.below),
                          static_cast<unsigned long long>(s.above));
    else if (s.below || s.above)
        text += strprintf("; the nearest other size %llu", static_cast<unsigned long long>(s.below | s.above));
    return text;
}

// False only when there is text to write and standard output is closed; with no matches a closed
// output does no harm.
bool write_out(CliStreams& io, const std::string& text) {
    if (text.empty()) return true;
    if (io.out_closed) {
        cli_message(io.err, "(standard output) is closed: the matches were not written");
        return false;
    }
    // A failure to write is said, with the stream's others, at the command's end.
    cli_write(io.out, text);
    cli_flush(io.out);
    return true;
}

}  // namespace

// The first file that cannot be loaded ends the command with its code, before a list is opened.
int cli_identify(const CliRequest& r, CliStreams& io) {
    std::vector<std::vector<RomForm>> forms;
    std::vector<uint64_t> sizes;
    for (const std::string& file : r.files) {
        // cli_load_image takes its file from the request, so each operand gets a copy of the
        // request naming it.
        CliRequest one = r;
        one.file = file;
        ChipImage image;
        if (const int code = cli_load_image(one, io, image)) return code;
        forms.push_back(rom_forms_of_image(image));
        sizes.push_back(image.word_count);
    }
    // The forms are moved away, but sizes is still needed for the no-match messages. Images are
    // known to the lookup by their position in r.files.
    RomLookup lookup(std::move(forms), sizes);
    std::vector<CliRomList> lists = cli_open_rom_lists(r, io);
    const bool lists_ok = read_lists(io, lists, lookup);
    std::string lines;
    bool all_matched = true;
    for (size_t i = 0; i < r.files.size(); ++i) {
        const std::string name = cli_input_name(r.files[i]);
        // Matches the lookup counted but did not list still make the image a matched one.
        bool matched = lookup.unlisted(i) > 0;
        for (const RomMatch& m : lookup.matches()) {
            if (m.image != i) continue;
            matched = true;
            lines += name + ": " + rom_match_text(lookup, m, r.dat.size() > 1) + "\n";
        }
        if (const uint64_t more = lookup.unlisted(i))
            cli_message(io.err, strprintf("%s: %llu more %s not listed", name.c_str(), static_cast<unsigned long long>(more),
                                          cli_plural(more, "match", "matches")));
        if (!matched) {
            all_matched = false;
            // The matches gathered so far go out before the message about this image, so that the
            // two streams keep the order of the operands.
            if (!write_out(io, lines)) return CLI_USAGE;
            lines.clear();
            // Lists that could not be read at all say nothing of the image.
            if (lists_ok || lookup.sizes(i).roms > 0) cli_message(io.err, name + ": " + no_match_text(r, lookup, i, sizes[i]));
        }
    }
    if (!write_out(io, lines)) return CLI_USAGE;
    // A list that failed outranks the result, even if every image matched: the answer rests on
    // only part of the lists.
    if (!lists_ok) return CLI_USAGE;
    return all_matched ? CLI_SUCCESS : CLI_MISMATCH;
}

// Does not fail itself: every list gets an entry, in the order of r.dat, which records whether it
// opened, was closed or why it failed. The caller decides what that means.
std::vector<CliRomList> cli_open_rom_lists(const CliRequest& r, CliStreams& io) {
    std::vector<CliRomList> lists;
    for (const std::string& list : r.dat) {
        // The reference holds only until the next emplace_back, which may move the entries; it is
        // not used past this round.
        CliRomList& l = lists.emplace_back();
        l.name = cli_input_name(list);
        if (list == "-" && io.in_closed)
            l.closed = true;
        else
            l.opened = list == "-" ? l.source.open_stream(io.in, l.failure) : l.source.open(list, l.failure);
        if (!l.opened) signal_checkpoint();   // an open that a signal broke off
    }
    return lists;
}

// Stops at the first list that is not open, so one message is given even if several failed.
int cli_rom_lists_readable(const std::vector<CliRomList>& lists, CliStreams& io) {
    for (const CliRomList& list : lists) {
        if (list.opened) continue;
        cli_message(io.err, list.name + (list.closed ? " is closed: nothing was read"
                                                     : ": cannot open: " + list.failure.why + "; nothing was read"));
        return CLI_USAGE;
    }
    return CLI_SUCCESS;
}

// Returns nothing: the result is only a message on the error stream. The lists must come from
// cli_open_rom_lists, and reading them here uses up their sources.
void cli_report_rom_matches(const CliRequest& r, CliStreams& io, std::vector<CliRomList>& lists,
                            std::span<const uint8_t> words) {
    if (r.dat.empty()) return;
    // The chip is the lookup's single image, hence the index 0 below.
    RomLookup lookup({rom_forms_of_words(words)}, {words.size()});
    const bool lists_ok = read_lists(io, lists, lookup);
    std::string text;
    for (const RomMatch& m : lookup.matches()) text += (text.empty() ? "" : "; ") + rom_match_text(lookup, m, r.dat.size() > 1);
    if (const uint64_t more = lookup.unlisted(0)) text += strprintf("; and %llu more", static_cast<unsigned long long>(more));
    // A match is reported even if another list failed. The detailed no-match text is kept for when
    // every list was read, since its counts would otherwise cover only some of them.
    if (!text.empty())
        cli_message(io.err, "the chip is " + text);
    else if (lists_ok)
        cli_message(io.err, no_match_text(r, lookup, 0, words.size()));
    else
        cli_message(io.err, "no match in the lists that could be read");
}
