// The result of a run in one word, as the production log, the tally and the serial's line
// after a run name it: the outcomes a person acts on differently, each with the exit code it
// gives. Where one run has two outcomes, the one that ranks first is named.
#pragma once
#include <string_view>

enum class RunResult {
    ok,               // done as asked
    marginal,         // verified, after fuses a margin verify found intact were pulsed again
    differs,          // verify: the chip differs from the image
    not_blank,        // blank: a word is not blank
    used,             // program: fuses blown where the image wants them intact
    unstable,         // words that change between reads
    line_fault,       // a stuck, open or flaky line explains the differences
    empty,            // every word F: an empty socket
    fuse_failed,      // program: fuses that did not blow within their retries
    no_fuse_blew,     // program: stopped, no fuse blew in the first words that needed one
    not_4_bit,        // program refused: bits 4-7 vary
    does_not_fit,     // program refused: data outside the chip, or a binary of another size
    pulse_too_long,   // the pulse watchdog stopped the run (the chip is stressed)
    fault,            // the card reported a fault
    in_use,           // the card is another program's
    no_card,          // no card answers at the base
    stopped,          // a signal ended the run
    error,            // anything else
};

// The exit code of stopped: 128 + the signal's number.
constexpr int RESULT_EXIT_SIGNAL = -1;

struct RunResultEntry {
    RunResult result;
    const char* word;
    int exit_code;      // or RESULT_EXIT_SIGNAL
    int rank;           // of two outcomes of one run the lower rank is named
};

// Every result, in the order the documentation and the tally list them.
extern const RunResultEntry RUN_RESULTS[];
extern const size_t RUN_RESULT_COUNT;

// Words earlier versions wrote that no run writes now, which the tally still counts, each as
// its own word: "refused" (a program that found fuses blown where the image wants them intact,
// used chips and bad contacts alike).
extern const char* const RETIRED_RESULT_WORDS[];
extern const size_t RETIRED_RESULT_COUNT;

const RunResultEntry& run_result_entry(RunResult result);
const char* run_result_word(RunResult result);
// The entry of a word, nullptr for a word that is none of them (a retired one too).
const RunResultEntry* run_result_named(std::string_view word);
// Of two outcomes of one run, the one the run is named by.
RunResult run_result_first(RunResult a, RunResult b);
// A result that counts toward a tray's yield: the chip is good (ok, marginal).
bool run_result_good(std::string_view word);
