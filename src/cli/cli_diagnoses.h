// What the words a chip gave show beyond their differences: a pattern that one fault of the
// socket explains, named in one line each so that a bent pin or an empty socket is not taken
// for a bad chip. Pure functions of the words found, the image and the type's pins; a chip
// that merely differs in a few words, or reads 0 throughout (blank) or nearly so, shows none.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/device_type.h"

// A line's pattern must show in at least this many words: fewer may be single fuses.
constexpr unsigned PATTERN_MIN_WORDS = 4;

// Every word reads F: an empty socket, or a chip the wrong way round, or every fuse blown.
std::vector<std::string> empty_socket_diagnosis(std::span<const uint8_t> found);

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
