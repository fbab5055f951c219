// What the words a chip gave show beyond their differences: a pattern that one fault of the
// socket explains, or a chip of another type in the socket, named in one line each so that a
// bent pin, an empty socket or a smaller chip is not taken for a bad chip. Pure functions of the
// words found, the image where there is one and the type's entry, run once over the words of a
// read by every command that reads the chip; a chip that merely differs in a few words, or
// reads 0 throughout (blank) or nearly so, shows no pattern of a line.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "device/device_type.h"

// A line's pattern must show in at least this many words: fewer may be single fuses.
constexpr unsigned PATTERN_MIN_WORDS = 4;

// What a line names: the kind of fault, for a result word, and the line.
enum class DiagnosisKind {
    empty_socket,   // every word F
    half_chip,      // a chip of half the words in the socket
    stuck_line,     // an address or a data line at one level
};
struct Diagnosis {
    DiagnosisKind kind;
    std::string line;
};

// Every pattern the words of a read show: found, the type's words as read at its supply;
// image, the words the chip should hold (empty when there is none); after_program, found is
// program's final verify (an empty socket was said at its first read). The library holds the
// types a smaller chip may be named as.
std::vector<Diagnosis> diagnose_words(const DeviceType& type, std::span<const uint8_t> found,
                                      std::span<const uint8_t> image, bool after_program,
                                      std::span<const DeviceType> library = DEVICE_TABLE);
// Whether the list names a pattern of the kind.
bool diagnosed(const std::vector<Diagnosis>& list, DiagnosisKind kind);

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
