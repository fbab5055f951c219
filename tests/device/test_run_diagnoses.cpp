// The diagnoses as pure functions of the image, the words found and the type's pins: each
// pattern named, and none for a chip that merely differs in a few words, is blank, or holds
// the image.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "device/run_diagnoses.h"
#include "support/test_images.h"

namespace {

using Words = std::vector<uint8_t>;

// The image as read with address bit k at level.
Words forced(const Words& image, int k, int level) {
    Words w(image.size());
    for (uint32_t a = 0; a < image.size(); ++a) w[a] = image[level ? a | (1u << k) : a & ~(1u << k)];
    return w;
}

// The image as programmed through a stuck address line k: each word and its partner in one.
Words merged(const Words& image, int k) {
    Words w(image.size());
    for (uint32_t a = 0; a < image.size(); ++a) w[a] = static_cast<uint8_t>(image[a] | image[a ^ (1u << k)]);
    return w;
}

Words with_line(const Words& image, int k, int level) {
    Words w = image;
    for (auto& v : w) v = static_cast<uint8_t>(level ? v | (1 << k) : v & ~(1 << k));
    return w;
}

Words changed(Words w, std::initializer_list<std::pair<uint32_t, uint8_t>> words) {
    for (auto [a, v] : words) w[a] = v;
    return w;
}

const DeviceType& type() { return DEVICE_LIBRARY[0].types[0]; }

}  // namespace

TEST(Diagnoses, EachPatternNamedWithItsLineAndPin) {
    const Words image = varied_image(1);
    // Words where a few lost fuses make the words found exactly a line's pattern: 040 lost
    // while 000 is blank and 001 equals 041 (A6 at 0), bit 3 lost in the only three words
    // that have it (D3 at 0).
    const Words pair = changed(Words(512, 0), {{0x001, 0x3}, {0x041, 0x3}, {0x040, 0x5}, {0x100, 0x6}, {0x140, 0x6}});
    const Words three_eights = changed(with_line(image, 3, 0), {{0x010, 0x8}, {0x0A0, 0x9}, {0x1F0, 0xC}});
    Words sparse(512, 0);   // a small image: words 000-03F only
    for (uint32_t a = 0; a < 0x40; ++a) sparse[a] = image[a];
    const struct {
        const char* what;
        Words image, found;
        bool after_program;
        std::vector<std::string> lines;
    } cases[] = {
        {"A6 stuck at 0", image, forced(image, 6, 0), false,
         {"the chip reads as if address line A6 (socket pin 13) were stuck at 0"}},
        {"A0 stuck at 1", image, forced(image, 0, 1), false,
         {"the chip reads as if address line A0 (socket pin 17) were stuck at 1"}},
        {"A8 stuck at 1", image, forced(image, 8, 1), true,
         {"the chip reads as if address line A8 (socket pin 26) were stuck at 1"}},
        {"A3 stuck while programmed", image, merged(image, 3), true,
         {"the chip reads as if address line A3 (socket pin 16) had been stuck while it was programmed: each word "
          "holds its own fuses and those of the word that differs from it only in A3"}},
        {"D2 at 1", image, with_line(image, 2, 1), false, {"data line D2 (socket pin 22) reads 1 in every word"}},
        {"D3 at 0", image, with_line(image, 3, 0), true, {"data line D3 (socket pin 21) reads 0 in every word"}},
        {"D0 and D1 at 1", image, with_line(with_line(image, 0, 1), 1, 1), false,
         {"data line D0 (socket pin 24) reads 1 in every word", "data line D1 (socket pin 23) reads 1 in every word"}},
        {"D1 at 1 on a blank chip", image, Words(512, 0x2), false, {"data line D1 (socket pin 23) reads 1 in every word"}},
        {"a small image, A5 stuck at 0", sparse, forced(sparse, 5, 0), false,
         {"the chip reads as if address line A5 (socket pin 14) were stuck at 0"}},
        // Not a pattern: what a real chip shows.
        {"the image itself", image, image, true, {}},
        {"three words differ", image, changed(image, {{0x005, 0x0}, {0x100, 0xF}, {0x1FF, 0x7}}), true, {}},
        {"a blank chip", image, Words(512, 0), true, {}},
        // A chip stopped after its first word reads 0 on most lines, yet no line is stuck.
        {"a nearly blank chip", image, changed(Words(512, 0), {{0x001, 0x3}}), false, {}},
        {"a nearly blank chip with D1 at 1", image, changed(Words(512, 0x2), {{0x001, 0x3}}), false,
         {"data line D1 (socket pin 23) reads 1 in every word"}},
        {"a blank chip, a small image", sparse, Words(512, 0), true, {}},   // it reads as sparse with A6..A8 at 1
        {"an empty socket", image, Words(512, 0xF), true, {}},             // the empty socket's own line says it
        {"another image", image, varied_image(2), true, {}},
        {"merged, but a verify", image, merged(image, 3), false, {}},
        {"one word lost that looks like A6 at 0", pair, changed(pair, {{0x040, 0x0}}), true, {}},
        {"bit 3 lost in the three words that have it", three_eights, with_line(three_eights, 3, 0), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stuck_line_diagnoses(c.image, c.found, type(), c.after_program), c.lines);
    }
}

TEST(Diagnoses, EveryWordFIsAnEmptySocketAndNothingElseIs) {
    const std::string line =
        "every word reads F: the socket may be empty or the chip the wrong way round (a chip with every fuse blown "
        "reads the same; its levels cannot tell them apart)";
    EXPECT_EQ(empty_socket_diagnosis(Words(512, 0xF)), std::vector<std::string>{line});
    EXPECT_EQ(empty_socket_diagnosis(Words(256, 0xF)), std::vector<std::string>{line});
    EXPECT_TRUE(empty_socket_diagnosis(changed(Words(512, 0xF), {{0x1FF, 0xE}})).empty());
    EXPECT_TRUE(empty_socket_diagnosis(Words(512, 0x0)).empty());
    EXPECT_TRUE(empty_socket_diagnosis(varied_image(3)).empty());
}

// Never otherwise: a chip that differs from its image in one to three words, at any bits,
// whatever the image (varied, sparse, one level on a line), shows no pattern.
TEST(Diagnoses, AFewWordsThatDifferNeverLookLikeALine) {
    uint32_t x = 7;
    const auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    int checked = 0;
    for (int trial = 0; trial < 600; ++trial) {
        Words image;
        switch (trial % 4) {
        case 0: image = varied_image(static_cast<uint32_t>(trial)); break;
        case 1:   // sparse: a handful of words set
            image.assign(512, 0);
            for (int i = 0; i < 1 + trial % 7; ++i) image[next(512)] = static_cast<uint8_t>(1 + next(15));
            break;
        case 2:   // symmetric across A6 but for a few words
            image = forced(varied_image(static_cast<uint32_t>(trial)), 6, 0);
            for (int i = 0; i < 3; ++i) image[next(512)] = static_cast<uint8_t>(next(16));
            break;
        case 3:   // bit 3 set in three words only
            image = with_line(varied_image(static_cast<uint32_t>(trial)), 3, 0);
            for (int i = 0; i < 3; ++i) image[next(512)] |= 0x8;
            break;
        }
        Words found = image;
        const int words = 1 + trial % 3;
        for (int i = 0; i < words; ++i) {
            const uint32_t a = next(512);
            found[a] = static_cast<uint8_t>(found[a] ^ (1 + next(15)));
        }
        for (bool after_program : {false, true}) {
            EXPECT_EQ(stuck_line_diagnoses(image, found, type(), after_program), std::vector<std::string>{})
                << "trial " << trial;
            ++checked;
        }
        // The sparse case's worst: the few set words lost, the chip reads blank but for them.
        if (trial % 4 == 1) {
            EXPECT_TRUE(stuck_line_diagnoses(image, Words(512, 0), type(), true).empty()) << "trial " << trial;
        }
    }
    EXPECT_EQ(checked, 1200);
}

// The pins come from the type: another entry with other pins names its own.
TEST(Diagnoses, ThePinsAreTheTypes) {
    DeviceType other = type();
    std::strcpy(other.name, "OTHER");
    other.pins.address[6] = 5;
    other.pins.data[2] = 9;
    const Words image = varied_image(4);
    EXPECT_EQ(stuck_line_diagnoses(image, forced(image, 6, 1), other, false),
              std::vector<std::string>{"the chip reads as if address line A6 (socket pin 5) were stuck at 1"});
    EXPECT_EQ(stuck_line_diagnoses(image, with_line(image, 2, 0), other, false),
              std::vector<std::string>{"data line D2 (socket pin 9) reads 0 in every word"});
    // A type of 256 words has eight address lines: its words show no A8.
    other.word_count = 256;
    other.address_lines = 8;
    const Words half = varied_image(5, 256);
    EXPECT_EQ(stuck_line_diagnoses(half, forced(half, 7, 0), other, false),
              std::vector<std::string>{"the chip reads as if address line A7 (socket pin 27) were stuck at 0"});
}

// A chip of half the words whose second enable is the top address line reads F in the upper
// half: named with a type of that size from the library, wherever the empty socket would be.
TEST(Diagnoses, AHalfSizeChipReadAsTheWholeTypeIsNamed) {
    DeviceType small = type();
    std::strcpy(small.name, "SMALL256");
    small.word_count = 256;
    small.address_lines = 8;
    const DeviceType library[] = {type(), small};
    Words found = varied_image(6, 512);
    for (size_t a = 256; a < 512; ++a) found[a] = 0xF;
    const std::vector<std::string> named = {
        "words 100-1FF read F and 000-0FF hold data: a 256 x 4 chip such as the SMALL256? (--type SMALL256)"};
    const auto lines = [](const std::vector<Diagnosis>& list) {
        std::vector<std::string> out;
        for (const Diagnosis& d : list) out.push_back(d.line);
        return out;
    };
    EXPECT_EQ(half_chip_diagnosis(type(), found, library), named);
    EXPECT_EQ(lines(diagnose_words(type(), found, {}, false, library)), named);
    EXPECT_TRUE(diagnosed(diagnose_words(type(), found, {}, false, library), DiagnosisKind::half_chip));
    // A blank chip of that size reads so too.
    Words blank(512, 0xF);
    std::fill(blank.begin(), blank.begin() + 256, 0);
    EXPECT_EQ(lines(diagnose_words(type(), blank, {}, false, library)), named);
    // Not for: a library without such a type, every word F (the empty socket), one word of the
    // upper half not F, the final verify after programming (said at the first read already).
    EXPECT_TRUE(half_chip_diagnosis(type(), found, std::span<const DeviceType>(library, 1)).empty());
    EXPECT_EQ(lines(diagnose_words(type(), Words(512, 0xF), {}, false, library)), empty_socket_diagnosis(Words(512, 0xF)));
    EXPECT_TRUE(diagnosed(diagnose_words(type(), Words(512, 0xF), {}, false, library), DiagnosisKind::empty_socket));
    Words almost = found;
    almost[0x1A0] = 0xE;
    EXPECT_TRUE(diagnose_words(type(), almost, {}, false, library).empty());
    EXPECT_TRUE(diagnose_words(type(), found, {}, true, library).empty());
    // The library holds no chip of half the small type's words.
    Words upper_f = varied_image(7, 256);
    std::fill(upper_f.begin() + 128, upper_f.end(), 0xF);
    EXPECT_TRUE(half_chip_diagnosis(small, upper_f, library).empty());
}
