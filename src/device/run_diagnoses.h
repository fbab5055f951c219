// What the words a chip gave show beyond their differences: a pattern that one fault of the
// socket explains, or a chip of another type in the socket, named in one line each so that a
// bent pin, a bad contact, an empty socket or a smaller chip is not taken for a bad chip. Pure
// functions of the words found, the image where there is one and the type's entry, run once at
// the end of every whole run of the engine (diagnose_run), so that every command that reads the
// chip gets them from the run's record; a chip that merely differs in a few words, or reads 0
// throughout (blank) or nearly so, shows no pattern of a line.
//
// How rarely a real chip shows one, measured over random images of every type (the test
// RareOnRealChips in tests/device/test_run_diagnoses.cpp: 20 000 images of each, dense, sparse
// and small programs, read in a good socket and verified with up to three fuses that did not
// blow): not one pattern in the 80 000 looks of either type. The thresholds below say what
// each needs.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "device/device_type.h"
#include "device/run_record.h"

// A line's pattern against an image must show in at least this many words: fewer may be
// single fuses.
constexpr unsigned PATTERN_MIN_WORDS = 4;
// Without an image, the two halves of an address line reading the same must hold this many
// words with a fuse blown; a chip nearly blank reads the same in both halves of every line. A
// chip of random words never shows it (the 256 pairs of the MH74S571 agree by chance with a
// chance of 16 to the power of -256); it needs a chip that holds its data twice.
constexpr unsigned MIRRORED_MIN_WORDS = 16;
// And at most this many lines may show it at once: a chip whose words are the same in whole
// blocks (a blank half beside a full one, a table that ignores its low address lines) mirrors
// on many lines, a bent pin or two on one or two.
constexpr int MIRRORED_LINES_MAX = 2;
// The words that change between reads (or differ from the image both ways) must be at least
// this many for one data line to be named: were the unstable bits of a chip scattered at
// random over its four lines, six words would all lie on one line once in 1024 chips
// (4 x (1/4)^6; measured, 18 and 20 in 20 000); a flaky contact makes dozens.
constexpr unsigned UNSTABLE_LINE_MIN_WORDS = 6;

// Which of a run's words the patterns look at, and what they can tell there.
enum class WordsOf {
    read,            // read or blank: no image; every pattern that needs none
    verify,          // a verify at the type's supply against the image
    first_read,      // program's first read: the socket and the chip; the image where it refused
    after_program,   // program's final words: what a run through a stuck line leaves
};

// Every pattern the words of a read show: found, the type's words as read at its supply;
// image, the words the chip should hold (empty when there is none). The library holds the
// types a smaller chip may be named as.
std::vector<Diagnosis> diagnose_words(const DeviceType& type, std::span<const uint8_t> found,
                                      std::span<const uint8_t> image, WordsOf of,
                                      std::span<const DeviceType> library = DEVICE_TABLE);

// The run's patterns, from its record at the end of a whole run (record.kind): read's vote
// and the words its passes read differently (with an image, a stuck line against it too);
// verify's nominal pass against the image and every
// level's differences; program's first read, the words it refused read again, and its final
// words at the type's supply with the margin passes.
std::vector<Diagnosis> diagnose_run(const RunRecord& r, std::span<const uint8_t> image,
                                    std::span<const DeviceType> library = DEVICE_TABLE);

// Whether the list names a pattern of the kind.
bool diagnosed(const std::vector<Diagnosis>& list, DiagnosisKind kind);
// Whether it names a line that explains the differences from an image: stuck, or unstable.
bool diagnosed_line(const std::vector<Diagnosis>& list);

// Every word reads F: an empty socket, or a chip the wrong way round, or every fuse blown.
std::vector<std::string> empty_socket_diagnosis(std::span<const uint8_t> found);

// The upper half of the words reads F in every word and the lower half does not: a chip of
// half the words whose second enable is the type's top address line (an MH74S287 read as an
// MH74S571), named with a type of the library of that size.
std::vector<std::string> half_chip_diagnosis(const DeviceType& type, std::span<const uint8_t> found,
                                             std::span<const DeviceType> library);

// For verify, and with after_program for program's final verify:
// - the words found are exactly the image read with address line Ak at one level (a bent
//   pin);
// - after_program: each word holds its own fuses and those of the word that differs from it
//   only in Ak, as a run through a stuck address line blows them (the words cannot tell at
//   which level it was stuck);
// - else, a data line at one level in every word where the image has both there.
// For program's first read too when it refuses (a fuse blown where the image wants it intact).
std::vector<std::string> stuck_line_diagnoses(std::span<const uint8_t> image, std::span<const uint8_t> found,
                                              const DeviceType& type, bool after_program);

// Without an image: the address lines whose two halves read the same in every word (a line
// stuck at either level reads so, and so does a chip that holds the same data twice), with at
// least MIRRORED_MIN_WORDS words not blank and at most MIRRORED_LINES_MAX such lines; and the
// data lines that read 1 in every word (stuck at 1, or every word with that fuse blown),
// unless every line does (the empty socket says that).
std::vector<std::string> mirrored_diagnoses(const DeviceType& type, std::span<const uint8_t> found);
std::vector<std::string> line_high_diagnoses(const DeviceType& type, std::span<const uint8_t> found);

// The words that changed between reads, each as the bits its reads did not agree on: when at
// least UNSTABLE_LINE_MIN_WORDS of them change on one data line only, that line.
std::vector<std::string> unstable_line_diagnosis(const DeviceType& type, std::span<const uint8_t> varied);

// The words that differ from the image at any level: when at least UNSTABLE_LINE_MIN_WORDS
// differ, all on one data line, some reading 1 where the image has 0 and some 0 where it has
// 1 (no stuck line, no unblown fuse does both), that line.
std::vector<std::string> two_way_line_diagnosis(const DeviceType& type, std::span<const uint8_t> image,
                                                std::span<const LevelPass> levels);
