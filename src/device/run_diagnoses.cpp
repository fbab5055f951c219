#include "device/run_diagnoses.h"

#include <cstdarg>
#include <cstdio>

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
            lines.push_back(line_of("data line D%d (socket pin %d) reads %d in every word", k, type.pins.data[k],
                                      levels[k]));
    return lines;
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

std::vector<Diagnosis> diagnose_words(const DeviceType& type, std::span<const uint8_t> found,
                                      std::span<const uint8_t> image, bool after_program,
                                      std::span<const DeviceType> library) {
    std::vector<Diagnosis> list;
    const auto add = [&](DiagnosisKind kind, std::vector<std::string> lines) {
        for (std::string& line : lines) list.push_back({kind, std::move(line)});
    };
    if (!after_program) {
        add(DiagnosisKind::empty_socket, empty_socket_diagnosis(found));
        if (list.empty()) add(DiagnosisKind::half_chip, half_chip_diagnosis(type, found, library));
    }
    if (!image.empty()) add(DiagnosisKind::stuck_line, stuck_line_diagnoses(image, found, type, after_program));
    return list;
}

bool diagnosed(const std::vector<Diagnosis>& list, DiagnosisKind kind) {
    for (const Diagnosis& d : list)
        if (d.kind == kind) return true;
    return false;
}
