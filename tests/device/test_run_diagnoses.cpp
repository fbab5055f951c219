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
    EXPECT_EQ(lines(diagnose_words(type(), found, {}, WordsOf::read, library)), named);
    EXPECT_TRUE(diagnosed(diagnose_words(type(), found, {}, WordsOf::read, library), DiagnosisKind::half_chip));
    // A blank chip of that size reads so too.
    Words blank(512, 0xF);
    std::fill(blank.begin(), blank.begin() + 256, 0);
    EXPECT_EQ(lines(diagnose_words(type(), blank, {}, WordsOf::read, library)), named);
    // Not for: a library without such a type, every word F (the empty socket), one word of the
    // upper half not F, the final verify after programming (said at the first read already).
    EXPECT_TRUE(half_chip_diagnosis(type(), found, std::span<const DeviceType>(library, 1)).empty());
    EXPECT_EQ(lines(diagnose_words(type(), Words(512, 0xF), {}, WordsOf::read, library)), empty_socket_diagnosis(Words(512, 0xF)));
    EXPECT_TRUE(diagnosed(diagnose_words(type(), Words(512, 0xF), {}, WordsOf::read, library), DiagnosisKind::empty_socket));
    Words almost = found;
    almost[0x1A0] = 0xE;
    EXPECT_TRUE(diagnose_words(type(), almost, {}, WordsOf::read, library).empty());
    EXPECT_TRUE(diagnose_words(type(), found, {}, WordsOf::after_program, library).empty());
    // The library holds no chip of half the small type's words.
    Words upper_f = varied_image(7, 256);
    std::fill(upper_f.begin() + 128, upper_f.end(), 0xF);
    EXPECT_TRUE(half_chip_diagnosis(small, upper_f, library).empty());
}

namespace {

// A deterministic draw for the measurements below (splitmix64, as the simulation's flaky lines).
struct Draw {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

std::vector<std::string> lines_of(const std::vector<Diagnosis>& list) {
    std::vector<std::string> out;
    for (const Diagnosis& d : list) out.push_back(d.line);
    return out;
}

// A level pass of the words found, for the comparisons across levels.
LevelPass pass_of(const Words& found, int16_t vcc_code = 50) {
    LevelPass p;
    p.vcc_code = vcc_code;
    p.whole = true;
    std::copy(found.begin(), found.end(), p.found);
    return p;
}

}  // namespace

// Without an image (read, blank): the two halves of an address line read the same (a bent pin,
// or data stored twice) and a data line at 1 in every word, each named with what it may be; a
// chip nearly blank, of one word throughout, or the same in whole blocks, names no line.
TEST(Diagnoses, WithoutAnImageTheHalvesOfALineAndALineAtOne) {
    const Words image = varied_image(21);
    Words small(512, 0);   // a small program: words 000-03F
    for (uint32_t a = 0; a < 0x40; ++a) small[a] = image[a];
    Words few(512, 0);     // 14 words, in pairs across A6: below the evidence it takes
    for (uint32_t a = 0; a < 7; ++a) few[a] = few[a | 0x40] = static_cast<uint8_t>(1 + a);
    Words halves(512, 0xF);  // a full half beside a blank one: alike across A0-A7
    std::fill(halves.begin() + 256, halves.end(), 0);
    Words blocks(512);     // a table that ignores A0-A3
    for (uint32_t a = 0; a < 512; ++a) blocks[a] = image[a & ~0xFu];
    const std::string A6 = "the words read the same with address line A6 (socket pin 13) at 0 and at 1: the line may be "
                           "stuck, or the chip holds its data twice (a small program burned twice)";
    const std::string D3 = "data line D3 (socket pin 21) reads 1 in every word: the line may be stuck at 1, or every word "
                           "has bit 3 blown";
    const struct {
        const char* what;
        Words found;
        std::vector<std::string> lines;
    } cases[] = {
        {"A6 stuck at 0", forced(image, 6, 0), {A6}},
        {"A6 stuck at 1", forced(image, 6, 1), {A6}},
        {"A6 stuck, a small program", forced(small, 6, 0), {A6}},
        {"A0 and A8 stuck", forced(forced(image, 0, 1), 8, 0),
         {"the words read the same with address line A0 (socket pin 17) at 0 and at 1: the line may be stuck, or the "
          "chip holds its data twice (a small program burned twice)",
          "the words read the same with address line A8 (socket pin 26) at 0 and at 1: the line may be stuck, or the "
          "chip holds its data twice (a small program burned twice)"}},
        {"D3 at 1 on a blank chip", Words(512, 0x8), {D3}},
        {"D3 at 1 on a programmed chip", with_line(image, 3, 1), {D3}},
        // What a real chip shows, which must name nothing.
        {"a chip of varied words", image, {}},
        {"a small program", small, {}},
        {"a blank chip", Words(512, 0), {}},
        {"14 words in pairs", few, {}},
        {"a full half beside a blank one", halves, {}},
        {"a table that ignores A0-A3", blocks, {}},
        {"bit 3 in every word but one", changed(with_line(image, 3, 1), {{0x123, 0x1}}), {}},
        {"D3 at 0 in every word (a 3-bit table)", with_line(image, 3, 0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(diagnose_words(type(), c.found, {}, WordsOf::read)), c.lines);
    }
    // Never against an image: there the image says which line.
    EXPECT_TRUE(diagnose_words(type(), forced(image, 6, 0), image, WordsOf::verify)[0].kind == DiagnosisKind::stuck_line);
    EXPECT_TRUE(mirrored_diagnoses(type(), Words(512, 0x5)).empty());   // one word throughout
}

// The words that change between reads, all on one data line in at least six of them: that
// line, as a bad contact. Fewer words, or bits on two lines, name none. And a verify whose
// differences are all on one line, read both 1 for 0 and 0 for 1: the same contact; one way
// only is what an unblown or a weak fuse does.
TEST(Diagnoses, UnstableBitsOnOneLineNameIt) {
    const std::string D2 = "every unstable bit is on D2 (socket pin 22): a bad contact?";
    const struct {
        const char* what;
        Words varied;   // a word's bits that its reads did not agree on, a word each
        std::vector<std::string> lines;
    } unstable[] = {
        {"six words on D2", Words(6, 0x4), {D2}},
        {"fifty words on D2", Words(50, 0x4), {D2}},
        {"five words on D2", Words(5, 0x4), {}},
        {"on D2 and D3", changed(Words(12, 0x4), {{3, 0x8}}), {}},
        {"two bits of one word", changed(Words(12, 0x4), {{3, 0xC}}), {}},
        {"none", {}, {}},
    };
    for (const auto& c : unstable) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unstable_line_diagnosis(type(), c.varied), c.lines);
    }
    const Words image = varied_image(22);
    // Words of the image with D2 at 0 and at 1, six of each.
    std::vector<uint32_t> d2_low, d2_high;
    for (uint32_t a = 0; a < 512 && (d2_low.size() < 6 || d2_high.size() < 6); ++a)
        ((image[a] & 0x4) ? d2_high : d2_low).push_back(a);
    const auto words_of = [](const std::vector<uint32_t>& v, size_t n) {
        return std::vector<uint32_t>(v.begin(), v.begin() + static_cast<long>(n));
    };
    const auto flip = [&](const std::vector<uint32_t>& words, uint8_t bits) {
        Words w = image;
        for (uint32_t a : words) w[a] ^= bits;
        return w;
    };
    std::vector<uint32_t> both_ways = words_of(d2_low, 3);
    for (uint32_t a : words_of(d2_high, 3)) both_ways.push_back(a);
    const std::string D2_BOTH = "every differing bit is on D2 (socket pin 22), read 1 for 0 and 0 for 1: a bad contact?";
    const struct {
        const char* what;
        std::vector<LevelPass> levels;
        std::vector<std::string> lines;
    } verify[] = {
        {"six words on D2, both ways", {pass_of(flip(both_ways, 0x4))}, {D2_BOTH}},
        {"both ways, at two levels", {pass_of(flip(words_of(d2_low, 3), 0x4)), pass_of(flip(words_of(d2_high, 3), 0x4), 45)},
         {D2_BOTH}},
        {"six fuses of D2 not blown: one way", {pass_of(flip(words_of(d2_high, 6), 0x4))}, {}},
        {"six extra fuses of D2: one way", {pass_of(flip(words_of(d2_low, 6), 0x4))}, {}},
        {"five words both ways", {pass_of(flip(words_of(d2_low, 4), 0x4)), pass_of(flip({d2_high[0]}, 0x4), 45)}, {}},
        {"on D2 and D0", {pass_of(flip({both_ways[0], both_ways[1]}, 0x1)), pass_of(flip(both_ways, 0x4), 45)}, {}},
        {"the image itself", {pass_of(image)}, {}},
    };
    for (const auto& c : verify) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(two_way_line_diagnosis(type(), image, c.levels), c.lines);
    }
}

// How rarely a real chip shows a pattern: random images of every type, dense, sparse and
// small programs, read in a good socket and verified with a few fuses that did not blow, name
// none; random unstable bits fall on one line in six words about once in a thousand chips, as
// the threshold's comment says.
TEST(Diagnoses, RareOnRealChips) {
    constexpr int IMAGES = 20000;
    for (const DeviceType& t : DEVICE_TABLE) {
        SCOPED_TRACE(t.name);
        const auto words = static_cast<uint32_t>(t.word_count);
        Draw draw{static_cast<uint64_t>(words)};
        int shown = 0;
        for (int n = 0; n < IMAGES; ++n) {
            Words image(words, 0);
            switch (n % 3) {
            case 0:   // dense
                for (auto& w : image) w = static_cast<uint8_t>(draw.below(16));
                break;
            case 1:   // sparse: up to 64 words anywhere
                for (uint32_t i = 1 + draw.below(64); i > 0; --i) image[draw.below(words)] = static_cast<uint8_t>(1 + draw.below(15));
                break;
            case 2:   // a small program from word 0
                for (uint32_t a = 0, end = 1 + draw.below(words / 2); a < end; ++a) image[a] = static_cast<uint8_t>(draw.below(16));
                break;
            }
            Words found = image;   // programmed, a few fuses not blown
            for (uint32_t i = draw.below(4); i > 0; --i) {
                const uint32_t a = draw.below(words);
                found[a] = static_cast<uint8_t>(found[a] & ~(1u << draw.below(4)));
            }
            const std::vector<LevelPass> levels = {pass_of(found)};
            shown += !diagnose_words(t, image, {}, WordsOf::read).empty();
            shown += !diagnose_words(t, found, image, WordsOf::verify).empty();
            shown += !two_way_line_diagnosis(t, image, levels).empty();
            shown += !diagnose_words(t, found, image, WordsOf::after_program).empty();
        }
        EXPECT_EQ(shown, 0);
        // Unstable bits scattered at random over the lines, in as many words as the threshold
        // asks: all on one line about 4 x (1/4)^6 of the time.
        int on_one_line = 0;
        for (int n = 0; n < IMAGES; ++n) {
            Words varied(UNSTABLE_LINE_MIN_WORDS);
            for (auto& v : varied) v = static_cast<uint8_t>(1u << draw.below(4));
            on_one_line += !unstable_line_diagnosis(t, varied).empty();
        }
        EXPECT_LT(on_one_line, IMAGES / 500);
        EXPECT_GT(on_one_line, 0);   // the measure can see it happen
    }
}
