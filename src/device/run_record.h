// The record of one device run, measured from the chip as the run goes: what every pass read at
// each supply level, the plan and the pulses given, the fuses the read-backs saw blown, and why
// and where the run stopped. It is complete at every safe point, and at every wait (where a
// termination signal may end the program): each pulse is counted the moment it begins, and the
// fuses pulsed in the word in progress are known until its read-back sees them. Every summary,
// exit code and log line of a run is made from it and from nothing else.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/device_type.h"

// The whole reads of one run: read's passes, voted bit by bit.
constexpr int READ_PASSES_MAX = 9;

enum class RunPhase : uint8_t {
    idle,          // no word read or pulsed yet
    first_read,    // program: the chip read before any pulse
    reading,       // read and blank: the whole passes
    programming,   // the fuses of the plan pulsed
    verifying,     // a verify pass at one supply level (vcc_code says which)
    repulsing,     // the fuses a margin pass found intact pulsed again
    done,
};

// Why a run ended before its end. Stops of the first group power the socket down at once; the
// others end the step at hand and leave the power-down to the face, as an end of the run.
enum class RunStop : uint8_t {
    none,
    signal,       // a termination signal: the program ends with it
    watchdog,     // a programming pulse past the type's stop limit
    fault,        // the card reported a fault (platform/pc/ports.h)
    card_gone,    // the card no longer answered after a power-down
    observer,     // the face asked (a backing file that takes no more bytes)
    image_ends,   // the image holds no byte for the word (a backing file shorter than the range)
    no_fuse_blew, // program: no fuse blew in the first words that needed one, or one line's did not
};
constexpr bool stop_is_hard(RunStop s) {
    return s == RunStop::signal || s == RunStop::watchdog || s == RunStop::fault || s == RunStop::card_gone ||
           s == RunStop::no_fuse_blew;
}

// Which whole run the record is of (run_engine.h): what its diagnoses look at.
enum class RunKind : uint8_t { steps, read, verify, program };

// A pattern the words of a run show beyond their differences (run_diagnoses.h), in one line.
enum class DiagnosisKind : uint8_t {
    empty_socket,    // every word F
    half_chip,       // a chip of half the words in the socket
    stuck_line,      // with an image: an address or a data line at one level explains the differences
    unstable_line,   // the words that change between reads, or differ both ways, all on one data line
    mirrored,        // without an image: the two halves of an address line read the same
    line_high,       // without an image: a data line reads 1 in every word
};
struct Diagnosis {
    DiagnosisKind kind;
    std::string line;
};

// A supply level to verify at, in tenths of a volt; margin: the low or the high one, whose
// lines name the level.
struct SupplyLevel {
    int16_t vcc_code;
    bool margin;
};

// What one supply level's passes found: every word (whole) or those listed again.
struct LevelPass {
    int16_t vcc_code = 0;
    bool margin = false;
    bool whole = false;                 // every word of the range read at this level
    uint8_t found[SOCKET_WORDS] = {};
    uint8_t mended[SOCKET_WORDS] = {};  // program: the fuses this level found intact, pulsed again
};

struct PulseRecord {
    int32_t word = -1;
    int bit = 0;
    uint64_t us = 0;
};

struct RunRecord {
    const DeviceType* type = nullptr;
    RunKind kind = RunKind::steps;
    RunPhase phase = RunPhase::idle;
    bool powered = false;
    int16_t vcc_code = 0;     // the supply the socket is powered at, or was last
    int32_t word = -1;        // the word the run is at: the last one begun
    uint32_t first = 0, last = 0;   // the range of words the run walks
    // The least time of the run (the sum of its waits), and how much of it is done.
    uint64_t plan_us = 0, done_us = 0;

    // The chip as the run last read it at the type's supply, word by word; a word pulsed since
    // its last read is not known until it is read back.
    uint8_t chip[SOCKET_WORDS] = {};
    bool chip_known[SOCKET_WORDS] = {};

    // read: the words of each pass, the vote, and the words the passes read differently.
    // program: the first read in pass 0, the words it refused read again in passes 1 to
    // rereads, and those of them that read differently.
    int passes = 0;           // asked for
    int pass = 0;             // the pass in progress, from 0
    int rereads = 0;
    uint32_t reread_words = 0;   // of record.refused, from its first, those read again
    uint8_t pass_words[READ_PASSES_MAX][SOCKET_WORDS] = {};
    uint8_t voted[SOCKET_WORDS] = {};
    std::vector<uint32_t> unstable;

    // program: the first read's plan, what could not be done, and the pulses.
    uint8_t need[SOCKET_WORDS] = {};       // the fuses to blow in each word
    unsigned plan_fuses = 0, plan_words = 0;
    std::vector<uint32_t> refused;         // words with a fuse blown where the image wants it intact
    int spare[SOCKET_WORDS] = {};          // each word's retries not yet used
    uint8_t left[SOCKET_WORDS] = {};       // fuses still intact after their rounds of pulses
    uint8_t repulsed[SOCKET_WORDS] = {};   // fuses pulsed again after a margin pass
    bool blowing = false;                  // a pulse may have been given
    unsigned pulses = 0;                   // counted as each begins
    unsigned long_pulses = 0;              // longer than the type's warning limit
    uint64_t longest_us = 0;
    unsigned fuses_blown = 0;              // as the read-backs saw them
    uint8_t word_pulsed = 0;               // fuses pulsed in the word in progress since its last read
    // The words with fuses to blow done so far, and by line those that needed it and those in
    // which it blew: what tells a line or a chip that takes no fuse from one that fails here
    // and there.
    unsigned words_tried = 0;
    unsigned line_tried[DATA_LINES] = {}, line_blown[DATA_LINES] = {};
    int dead_line = -1;                    // no_fuse_blew: the line that did not blow, -1: none did

    // verify: each supply level in the order read; the screens' verify stops at the first
    // difference, the word it names.
    std::vector<LevelPass> levels;
    int32_t first_difference = -1;

    // The patterns the words show, made once at the end of a whole run.
    std::vector<Diagnosis> diagnoses;

    // The stop, where there was one.
    RunStop stop = RunStop::none;
    int signal = 0;                        // the termination signal
    PulseRecord too_long;                  // the pulse the watchdog stopped at
    std::string fault;                     // the card's fault, without its "fault: "
};
