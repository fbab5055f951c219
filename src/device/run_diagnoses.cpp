#include "device/run_diagnoses.h"

#include <bit>
#include <cstdarg>
#include <cstdio>

#include "device/run_engine.h"

namespace {

constexpr uint8_t ALL_LINES = (1u << DATA_LINES) - 1;

// The line printf would write.
std::string line_of(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string line_of(const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

bool all_ones(std::span<const uint8_t> words, uint8_t mask) {
    for (uint8_t w : words)
        if ((w & mask) != mask) return false;
    return true;
}

uint32_t with_bit(uint32_t a, int k, int level) {
    return level ? a | (1u << k) : a & ~(1u << k);
}

// Words where found differs from the image.
unsigned differing(std::span<const uint8_t> image, std::span<const uint8_t> found) {
    unsigned n = 0;
    for (size_t a = 0; a < image.size(); ++a) n += found[a] != image[a];
    return n;
}

// found[a] is the image's word at a with address bit k at level, for every word.
bool reads_as_forced(std::span<const uint8_t> image, std::span<const uint8_t> found, int k, int level) {
    for (uint32_t a = 0; a < image.size(); ++a) {
        const uint32_t seen = with_bit(a, k, level);
        if (seen >= image.size() || found[a] != image[seen]) return false;
    }
    return true;
}

// found[a] is the image's word at a with the one at a ^ bit k blown into it, for every word.
bool reads_as_merged(std::span<const uint8_t> image, std::span<const uint8_t> found, int k) {
    for (uint32_t a = 0; a < image.size(); ++a) {
        const uint32_t other = a ^ (1u << k);
        if (other >= image.size() || found[a] != (image[a] | image[other])) return false;
    }
    return true;
}

// The level data line k reads in every word, or -1 when it reads both.
int constant_level(std::span<const uint8_t> found, int k) {
    const int level = found[0] >> k & 1;
    for (uint8_t w : found)
        if ((w >> k & 1) != level) return -1;
    return level;
}

unsigned words_at_level(std::span<const uint8_t> words, int k, int level) {
    unsigned n = 0;
    for (uint8_t w : words) n += (w >> k & 1) == level;
    return n;
}

std::string address_line(const DeviceType& type, int k) {
    return line_of("address line A%d (socket pin %d)", k, type.pins.address[k]);
}

bool one_word_throughout(std::span<const uint8_t> found) {
    for (uint8_t w : found)
        if (w != found[0]) return false;
    return true;
}

// The address lines whose pattern the words show, a line each.
std::vector<std::string> address_diagnoses(std::span<const uint8_t> image, std::span<const uint8_t> found,
                                           const DeviceType& type, bool after_program) {
    std::vector<std::string> lines;
    for (int k = 0; k < type.address_lines; ++k) {
        bool forced = false;
        for (int level : {0, 1}) {
            if (!reads_as_forced(image, found, k, level)) continue;
            forced = true;
            lines.push_back(
                line_of("the chip reads as if %s were stuck at %d", address_line(type, k).c_str(), level));
        }
        if (after_program && !forced && reads_as_merged(image, found, k))
            lines.push_back(line_of("the chip reads as if %s had been stuck while it was programmed: each word "
                                      "holds its own fuses and those of the word that differs from it only in A%d",
                                      address_line(type, k).c_str(), k));
    }
    return lines;
}

std::string data_line(const DeviceType& type, int k) {
    return line_of("D%d (socket pin %d)", k, type.pins.data[k]);
}

// The data lines at one level in every word where the image has both levels there, the other
// level in at least PATTERN_MIN_WORDS words. When the chip reads one word throughout, only the
// lines at 1: a blank chip reads 0 on every line, and every line at 1 is the empty socket.
// A line at 0 must also explain the differences, since a chip that is nearly blank reads 0 on
// most lines as well: with the named lines' bits taken from the image, the words found match it
// but for fewer than PATTERN_MIN_WORDS words.
std::vector<std::string> data_diagnoses(std::span<const uint8_t> image, std::span<const uint8_t> found,
                                        const DeviceType& type) {
    const bool one_word = one_word_throughout(found);
    if (one_word && ((found[0] & ALL_LINES) == 0 || (found[0] & ALL_LINES) == ALL_LINES)) return {};
    int levels[DATA_LINES];
    uint8_t named = 0;
    bool any_low = false;
    for (int k = 0; k < DATA_LINES; ++k) {
        levels[k] = constant_level(found, k);
        if (levels[k] < 0 || (one_word && levels[k] == 0)) continue;
        if (words_at_level(image, k, levels[k]) == 0 || words_at_level(image, k, !levels[k]) < PATTERN_MIN_WORDS)
            continue;
        named = static_cast<uint8_t>(named | 1u << k);
        any_low = any_low || levels[k] == 0;
    }
    if (any_low) {
        unsigned unexplained = 0;
        for (size_t a = 0; a < found.size(); ++a)
            if (((found[a] ^ image[a]) & ALL_LINES & ~named) != 0) ++unexplained;
        if (unexplained >= PATTERN_MIN_WORDS)
            for (int k = 0; k < DATA_LINES; ++k)
                if (levels[k] == 0) named = static_cast<uint8_t>(named & ~(1u << k));
    }
    std::vector<std::string> lines;
    for (int k = 0; k < DATA_LINES; ++k)
        if (named & (1u << k))
            lines.push_back("data line " + data_line(type, k) + line_of(" reads %d in every word", levels[k]));
    return lines;
}

unsigned not_blank(const DeviceType& type, std::span<const uint8_t> found) {
    unsigned n = 0;
    for (uint8_t w : found) n += fuses_of(type, w) != 0;
    return n;
}

// The two halves of address line k read the same in every word.
bool halves_alike(std::span<const uint8_t> found, int k) {
    const uint32_t bit = 1u << k;
    for (uint32_t a = 0; a < found.size(); ++a)
        if (!(a & bit) && (a | bit) < found.size() && found[a] != found[a | bit]) return false;
    return true;
}

// The one data line the bits of every word lie on, or -1 (none, or several).
int one_line_of(std::span<const uint8_t> bits) {
    uint8_t all = 0;
    for (uint8_t b : bits) all = static_cast<uint8_t>(all | b);
    if (all == 0 || (all & (all - 1)) != 0) return -1;
    return std::countr_zero(all);
}

void add_lines(std::vector<Diagnosis>& list, DiagnosisKind kind, std::vector<std::string> lines) {
    for (std::string& line : lines) list.push_back({kind, std::move(line)});
}

}  // namespace

std::vector<std::string> empty_socket_diagnosis(std::span<const uint8_t> found) {
    if (found.empty() || !all_ones(found, ALL_LINES)) return {};
    return {"every word reads F: the socket may be empty or the chip the wrong way round (a chip with every "
            "fuse blown reads the same; its levels cannot tell them apart)"};
}

std::vector<std::string> stuck_line_diagnoses(std::span<const uint8_t> image, std::span<const uint8_t> found,
                                              const DeviceType& type, bool after_program) {
    if (image.empty() || found.size() != image.size() || differing(image, found) < PATTERN_MIN_WORDS) return {};
    // A chip that reads one word throughout (blank, empty, not answering) shows no address
    // line: it reads as any image whose words at one level of a line are all that word.
    std::vector<std::string> lines;
    if (!one_word_throughout(found)) lines = address_diagnoses(image, found, type, after_program);
    // A stuck address line moves whole words, and so can leave a data line at one level too.
    if (lines.empty()) lines = data_diagnoses(image, found, type);
    return lines;
}

std::vector<std::string> half_chip_diagnosis(const DeviceType& type, std::span<const uint8_t> found,
                                             std::span<const DeviceType> library) {
    const auto words = static_cast<size_t>(type.word_count);
    const size_t half = words / 2;
    if (half == 0 || found.size() != words) return {};
    const uint8_t mask = data_mask(type);
    if (!all_ones(found.subspan(half), mask) || all_ones(found.first(half), mask)) return {};
    for (const DeviceType& smaller : library) {
        if (static_cast<size_t>(smaller.word_count) != half || smaller.data_lines != type.data_lines) continue;
        return {line_of("words %03zX-%03zX read %X and 000-%03zX hold data: a %zu x %d chip such as the %s? "
                        "(--type %s)",
                        half, words - 1, static_cast<unsigned>(mask), half - 1, half, smaller.data_lines,
                        smaller.name, smaller.name)};
    }
    return {};
}

std::vector<std::string> mirrored_diagnoses(const DeviceType& type, std::span<const uint8_t> found) {
    if (found.empty() || one_word_throughout(found) || not_blank(type, found) < MIRRORED_MIN_WORDS) return {};
    std::vector<int> lines;
    for (int k = 0; k < type.address_lines && (1u << k) < found.size(); ++k)
        if (halves_alike(found, k)) lines.push_back(k);
    if (lines.empty() || lines.size() > static_cast<size_t>(MIRRORED_LINES_MAX)) return {};
    std::vector<std::string> out;
    for (int k : lines)
        out.push_back(line_of("the words read the same with %s at 0 and at 1: the line may be stuck, or the chip "
                              "holds its data twice (a small program burned twice)",
                              address_line(type, k).c_str()));
    return out;
}

std::vector<std::string> line_high_diagnoses(const DeviceType& type, std::span<const uint8_t> found) {
    const uint8_t mask = data_mask(type);
    if (found.empty() || all_ones(found, mask)) return {};
    std::vector<std::string> out;
    for (int k = 0; k < type.data_lines; ++k)
        if (constant_level(found, k) == 1)
            out.push_back(line_of("data line %s reads 1 in every word: the line may be stuck at 1, or every word "
                                  "has bit %d blown",
                                  data_line(type, k).c_str(), k));
    return out;
}

std::vector<std::string> unstable_line_diagnosis(const DeviceType& type, std::span<const uint8_t> varied) {
    unsigned words = 0;
    for (uint8_t v : varied) words += v != 0;
    const int k = one_line_of(varied);
    if (words < UNSTABLE_LINE_MIN_WORDS || k < 0) return {};
    return {line_of("every unstable bit is on %s: a bad contact?", data_line(type, k).c_str())};
}

std::vector<std::string> two_way_line_diagnosis(const DeviceType& type, std::span<const uint8_t> image,
                                                std::span<const LevelPass> levels) {
    uint8_t bits[SOCKET_WORDS] = {};
    uint8_t read_high = 0, read_low = 0;   // the lines read 1 for 0, and 0 for 1
    unsigned words = 0;
    for (uint32_t a = 0; a < image.size() && a < SOCKET_WORDS; ++a) {
        for (const LevelPass& pass : levels) {
            const auto differ = static_cast<uint8_t>((pass.found[a] ^ image[a]) & data_mask(type));
            bits[a] = static_cast<uint8_t>(bits[a] | differ);
            read_high = static_cast<uint8_t>(read_high | (differ & pass.found[a]));
            read_low = static_cast<uint8_t>(read_low | (differ & image[a]));
        }
        words += bits[a] != 0;
    }
    const int k = one_line_of({bits, image.size() < SOCKET_WORDS ? image.size() : SOCKET_WORDS});
    if (words < UNSTABLE_LINE_MIN_WORDS || k < 0 || !read_high || !read_low) return {};
    return {line_of("every differing bit is on %s, read 1 for 0 and 0 for 1: a bad contact?", data_line(type, k).c_str())};
}

std::vector<Diagnosis> diagnose_words(const DeviceType& type, std::span<const uint8_t> found,
                                      std::span<const uint8_t> image, WordsOf of,
                                      std::span<const DeviceType> library) {
    std::vector<Diagnosis> list;
    if (of != WordsOf::after_program) {
        add_lines(list, DiagnosisKind::empty_socket, empty_socket_diagnosis(found));
        if (!list.empty()) return list;   // every word F: no other pattern can be seen
        add_lines(list, DiagnosisKind::half_chip, half_chip_diagnosis(type, found, library));
    }
    if (of == WordsOf::read && list.empty()) add_lines(list, DiagnosisKind::mirrored, mirrored_diagnoses(type, found));
    if (of == WordsOf::read) add_lines(list, DiagnosisKind::line_high, line_high_diagnoses(type, found));
    if (of != WordsOf::read && !image.empty())
        add_lines(list, DiagnosisKind::stuck_line,
                  stuck_line_diagnoses(image, found, type, of == WordsOf::after_program));
    return list;
}

namespace {

// The bits that the reads of each unstable word did not agree on, word by word.
std::vector<uint8_t> varied_bits(const RunRecord& r) {
    std::vector<uint8_t> varied;
    varied.reserve(r.unstable.size());
    for (uint32_t a : r.unstable) varied.push_back(bits_varied(r, a));
    return varied;
}

// The words of the run's range in one of the record's arrays.
std::span<const uint8_t> range_of(const RunRecord& r, const uint8_t (&words)[SOCKET_WORDS]) {
    return {words, static_cast<size_t>(r.type->word_count)};
}

}  // namespace

std::vector<Diagnosis> diagnose_run(const RunRecord& r, std::span<const uint8_t> image,
                                    std::span<const DeviceType> library) {
    const DeviceType& type = *r.type;
    std::vector<Diagnosis> list;
    switch (r.kind) {
    case RunKind::steps: break;
    case RunKind::read: {
        const std::span<const uint8_t> voted = range_of(r, r.voted);
        list = diagnose_words(type, voted, {}, WordsOf::read, library);
        // Against an image (a map of the chip against one), a stuck line it explains is said so,
        // instead of what the words alone suggest.
        if (!image.empty() && !diagnosed(list, DiagnosisKind::empty_socket)) {
            std::vector<std::string> stuck = stuck_line_diagnoses(image, voted, type, false);
            if (!stuck.empty())
                std::erase_if(list, [](const Diagnosis& d) {
                    return d.kind == DiagnosisKind::mirrored || d.kind == DiagnosisKind::line_high;
                });
            add_lines(list, DiagnosisKind::stuck_line, std::move(stuck));
        }
        add_lines(list, DiagnosisKind::unstable_line, unstable_line_diagnosis(type, varied_bits(r)));
        break;
    }
    case RunKind::verify:
        if (r.levels.empty()) break;
        list = diagnose_words(type, range_of(r, r.levels[0].found), image, WordsOf::verify, library);
        if (!diagnosed(list, DiagnosisKind::stuck_line) && !diagnosed(list, DiagnosisKind::empty_socket))
            add_lines(list, DiagnosisKind::unstable_line, two_way_line_diagnosis(type, image, r.levels));
        break;
    case RunKind::program: {
        const bool refused = !r.refused.empty();
        list = diagnose_words(type, range_of(r, r.pass_words[0]), refused ? image : std::span<const uint8_t>{},
                              WordsOf::first_read, library);
        if (refused) {
            add_lines(list, DiagnosisKind::unstable_line, unstable_line_diagnosis(type, varied_bits(r)));
            break;
        }
        // The final verify's words: its first pass, and the differences of every level.
        if (r.levels.empty() || !r.levels[0].whole) break;
        std::vector<Diagnosis> final_lines =
            diagnose_words(type, range_of(r, r.levels[0].found), image, WordsOf::after_program, library);
        if (!diagnosed(final_lines, DiagnosisKind::stuck_line))
            add_lines(final_lines, DiagnosisKind::unstable_line, two_way_line_diagnosis(type, image, r.levels));
        for (Diagnosis& d : final_lines) list.push_back(std::move(d));
        break;
    }
    }
    return list;
}

bool diagnosed(const std::vector<Diagnosis>& list, DiagnosisKind kind) {
    for (const Diagnosis& d : list)
        if (d.kind == kind) return true;
    return false;
}

bool diagnosed_line(const std::vector<Diagnosis>& list) {
    return diagnosed(list, DiagnosisKind::stuck_line) || diagnosed(list, DiagnosisKind::unstable_line);
}
