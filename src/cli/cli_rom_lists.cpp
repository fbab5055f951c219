/*
 * Digests of the forms an image may be stored in are compared with the ROM entries of XML lists.
 * Forms are made first, from an image or from chip words, and handed to the lookup, which gives
 * each list a fresh handler that the XML parser drives element by element. A ROM that agrees waits
 * in the handler until its set closes, then moves to the lookup's matches, which accumulate over
 * the lists together with the size statistics. A match refers to its form by index, so its text
 * needs the same lookup.
 */
#include "cli/cli_rom_lists.h"

#include "cli/cli_text.h"
#include "platform/dos/text_scan.h"
#include "platform/process/digest.h"

namespace {

RomForm form_of(const char* how, std::span<const uint8_t> bytes) {
    return RomForm{how, bytes.size(), digest_crc32(bytes), digest_sha1_hex(bytes)};
}

// The forms from the words (bits 0-3 each), after the image as it is, each form once; low_how
// is how the low nibble's form was made ("" when it is the image as it is).
std::vector<RomForm> forms_after(std::vector<RomForm> forms, std::span<const uint8_t> words, const char* low_how) {
    std::vector<uint8_t> bytes(words.begin(), words.end());
    const auto add = [&forms](const char* how, std::span<const uint8_t> b) {
        RomForm f = form_of(how, b);
        // Size and SHA-1 decide what is a duplicate, and the earlier form wins. An image with bits
        // 4-7 clear and its last word given has the same bytes as its low nibble form, so only the
        // entry with the empty how remains.
        for (const RomForm& g : forms)
            if (g.size == f.size && g.sha1 == f.sha1) return;
        forms.push_back(std::move(f));
    };
    add(low_how, bytes);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(b << 4);
    add("one word a byte in the high nibble", bytes);
    // Undoes the shift above, so that the half is taken from low nibble bytes; no bits are lost,
    // as words use bits 0-3 only.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(b >> 4);
    if (bytes.size() >= 2) add("the lower half alone", std::span<const uint8_t>(bytes).first(bytes.size() / 2));
    return forms;
}

// Only a is folded to lower case, so b must be lower case already, as the forms' SHA-1 is.
bool equal_lower(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// A CRC-32 as the lists write it: one to eight hexadecimal digits, either case.
bool parse_crc(const char* text, uint32_t& out) {
    if (!text) return false;
    const std::string_view t(text);
    // Eight digits fill the 32 bits exactly, so the shifts below cannot lose any. out is written
    // only on success.
    if (t.empty() || t.size() > 8) return false;
    uint32_t v = 0;
    for (char c : t) {
        const int d = hex_digit_of(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// A size: decimal, or hexadecimal after 0x as some software lists write it.
bool parse_size(const char* text, uint64_t& out) {
    if (!text) return false;
    std::string_view t(text);
    // A bare "0x" is not taken as hexadecimal and then fails at the x as a decimal digit.
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (hex) t.remove_prefix(2);
    // Fifteen digits are at most 60 bits in hexadecimal and less in decimal, so v cannot overflow.
    if (t.empty() || t.size() > 15) return false;
    uint64_t v = 0;
    for (char c : t) {
        const int d = hex ? hex_digit_of(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

bool is_set(std::string_view name) { return name == "machine" || name == "game" || name == "software"; }

// What a description keeps: enough for any set's, never the whole of a runaway one.
constexpr size_t DESCRIPTION_CAP = 512;

}  // namespace

std::vector<RomForm> rom_forms_of_words(std::span<const uint8_t> words) { return forms_after({}, words, ""); }

std::vector<RomForm> rom_forms_of_image(const ChipImage& image) {
    // One past the last given word: with words 0-3 and 7 given, end is 8 and the gap at 4-6 is
    // part of the bytes.
    uint32_t end = 0;
    for (uint32_t a = 0; a < image.word_count; ++a)
        if (image.given[a]) end = a + 1;
    std::vector<uint8_t> as_is(end);
    for (uint32_t a = 0; a < end; ++a) as_is[a] = static_cast<uint8_t>(image.high[a] << 4 | image.words[a]);
    std::vector<RomForm> forms;
    // With no word given there is no form as it is, but the nibble forms still cover the whole
    // chip.
    if (end > 0) forms.push_back(form_of("", as_is));
    return forms_after(std::move(forms), std::span<const uint8_t>(image.words, image.word_count),
                       "one word a byte in the low nibble");
}

// One list's elements: the set each ROM is in, with its name and description; a ROM whose
// size and CRC-32 are those of a form, and whose SHA-1 (where the list gives one) is too, is a
// match, kept until its set ends and its description is known.
class RomLookup::Reader : public XmlHandler {
public:
    Reader(RomLookup& lookup, std::string list) : lookup_(lookup), list_(std::move(list)) {}

    void element_start(std::string_view name, const XmlAttributes& a) override {
        ++depth_;
        // A set element nested in an open set does not start another; its ROMs belong to the outer
        // one.
        if (set_depth_ < 0 && is_set(name)) {
            set_depth_ = depth_;
            const char* set = a.get("name");
            set_ = set ? set : "";
            description_.clear();
        } else if (name == "description" && depth_ == set_depth_ + 1) {
            // Only a direct child of the set counts. Outside a set, set_depth_ + 1 is 0, which
            // depth_ never is here, so a list header's description is ignored.
            in_description_ = true;
        } else if (name == "rom") {
            rom(a);
        }
    }

    void element_end(std::string_view name) override {
        if (in_description_ && name == "description") in_description_ = false;
        if (depth_ == set_depth_) {
            // Must come before the clearing, since the waiting matches take their description from
            // description_.
            flush();
            set_depth_ = -1;
            set_.clear();
            description_.clear();
        }
        --depth_;
    }

    void text(std::string_view piece) override {
        // Text may come in several pieces, which are joined until the cap cuts the last one.
        if (!in_description_ || description_.size() >= DESCRIPTION_CAP) return;
        description_.append(piece.substr(0, DESCRIPTION_CAP - description_.size()));
    }

    // A ROM outside any set is its own.
    void finish() { flush(); }

private:
    void rom(const XmlAttributes& a) {
        uint32_t crc = 0;
        uint64_t size = 0;
        if (!parse_crc(a.get("crc"), crc) || !parse_size(a.get("size"), size)) return;   // nodump, or no ROM
        const char* sha1 = a.get("sha1");
        for (size_t i = 0; i < lookup_.forms_.size(); ++i) {
            // Counted before any form is compared, so the statistics include ROMs that do not
            // match.
            note_size(lookup_.sizes_[i], lookup_.size_of_[i], size);
            const std::vector<RomForm>& forms = lookup_.forms_[i];
            for (size_t f = 0; f < forms.size(); ++f) {
                if (forms[f].size != size || forms[f].crc32 != crc) continue;
                // Without a SHA-1 in the list, size and CRC-32 alone make the match.
                if (sha1 && *sha1 && !equal_lower(sha1, forms[f].sha1)) continue;   // the CRC alike by chance
                const char* rom = a.get("name");
                const char* status = a.get("status");
                // Waiting matches count too, so that flushing them cannot exceed the limit.
                if (lookup_.matches_.size() + pending_.size() >= ROM_MATCHES_KEPT) {
                    ++lookup_.unlisted_[i];
                    continue;
                }
                pending_.push_back(RomMatch{i, f, list_, set_, rom ? rom : "", "", status ? status : "good", size});
            }
        }
        // No set will end to release this match, so it goes out at once, with an empty
        // description.
        if (set_depth_ < 0) flush();
    }

    // For a wanted size of 256, ROMs of 32, 128, 1024 and 512 leave below at 128 and above at 512.
    // The test for 0 lets the first larger size in.
    static void note_size(RomSizes& s, uint64_t wanted, uint64_t size) {
        ++s.roms;
        if (size == wanted) ++s.same_size;
        else if (size < wanted && size > s.below) s.below = size;
        else if (size > wanted && (s.above == 0 || size < s.above)) s.above = size;
    }

    // The description is filled in only here because it may follow the ROMs in the set.
    void flush() {
        for (RomMatch& m : pending_) {
            m.description = one_line(description_);
            lookup_.matches_.push_back(std::move(m));
        }
        pending_.clear();
    }

    RomLookup& lookup_;
    std::string list_;
    int depth_ = 0, set_depth_ = -1;
    bool in_description_ = false;
    std::string set_, description_;
    std::vector<RomMatch> pending_;
};

RomLookup::RomLookup(std::vector<std::vector<RomForm>> forms, std::vector<uint64_t> size_of)
    : forms_(std::move(forms)), size_of_(std::move(size_of)), sizes_(forms_.size()), unlisted_(forms_.size()) {
    // Gives every image an entry, 0 where the caller passed too few sizes, since the handler
    // indexes both vectors alike.
    size_of_.resize(forms_.size());
}

bool RomLookup::read_list(const std::string& name, XmlSource& source, XmlFailure& failure) {
    Reader reader(*this, name);
    const bool ok = source.read(reader, failure);
    // Also run after a failure, so matches of a set that was broken off are kept, with as much of
    // the description as was read.
    reader.finish();
    return ok;
}

bool RomLookup::read_list_text(const std::string& name, std::string_view first, std::string_view rest,
                               XmlFailure& failure) {
    Reader reader(*this, name);
    XmlStream stream(reader);
    // The first failing step skips the rest, and the stream's failure is copied out either way.
    const bool ok = stream.feed(first.data(), first.size()) && stream.feed(rest.data(), rest.size()) && stream.finish();
    failure = stream.failure();
    reader.finish();
    return ok;
}

// The description was made one line when the match was flushed; the other texts from the list are
// made so here.
std::string rom_match_text(const RomLookup& lookup, const RomMatch& m, bool with_list) {
    std::string text = one_line(m.set.empty() ? m.rom : m.set + "/" + m.rom);
    text += strprintf(" (%llu, %s)", static_cast<unsigned long long>(m.size), one_line(m.status).c_str());
    if (!m.description.empty()) text += " \"" + m.description + "\"";
    const char* how = lookup.forms()[m.image][m.form].how;
    if (*how) text += std::string(", ") + how;
    if (with_list) text += " in " + one_line(m.list);
    return text;
}
