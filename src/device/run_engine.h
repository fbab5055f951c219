// The run engine: every read, blank check, verify and programming run of both faces, the screens
// and the command line. It takes the device type, the image and a policy; powers the socket up
// and down at a supply level; reads one pass or several with a bitwise vote; blows the fuses a
// plan lists within a retry budget, measures every pulse and gives the watchdog's verdict;
// verifies at one or several supply levels and pulses again what a margin finds intact. It
// reports through an observer and stops at a safe point when a signal, the watchdog, a fault of
// the card or the observer tells it to; it never ends the program. What it did is its record
// (run_record.h).
#pragma once
#include <cstdint>
#include <span>

#include "device/device_steps.h"
#include "device/run_record.h"
#include "device/socket.h"

// How a run goes.
struct RunPolicy {
    int passes = 1;                 // read: whole reads in one power-up, voted bit by bit
    bool read_back = false;         // program: each word read back after its trains, a fuse still intact pulsed again
    int retries = 0;                // program: rounds of pulses beyond the first, per word (read-backs and margins)
    bool every_bit = true;          // program: every word of the range and every bit, the rest after each, pulsed or not
    bool whole_compare = false;     // verify: every word compared; else the pass stops at the first difference
    bool watchdog = false;          // a pulse past the type's stop limit stops the run
    bool check_card = false;        // the card asked for after every power-down
    int rereads = 0;                // program: the words the first read refuses, read again this many times
    unsigned give_up_words = 0;     // program: stop when no fuse blew in this many first words that needed
                                    // one, or one line's in as many that needed it while the others blew
};

// The command line's: a chip is taken for used only when the words it refuses read the same
// three more times (the first 64 of them at most: a contact that is flaky shows in far fewer,
// and a chip used throughout is told in 6 s instead of 46 s); a run that blew nothing in its
// first eight words stops there (each such word has had its every round of pulses by then, 96
// pulses at most with two retries).
constexpr int USED_REREADS = 3;
constexpr size_t USED_REREAD_WORDS = 64;
constexpr unsigned GIVE_UP_WORDS = 8;

// The policy of the screens' R, P and V: one pass, no read-back, the nominal supply, the first
// difference ends a verify, every bit of every word walked with its rest.
inline constexpr RunPolicy SCREEN_POLICY{};

// What a face hears of a run as it goes. Every call has the record as it stands.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void phase_begins(const RunRecord&) {}
    // Before a word is read or pulsed.
    virtual void word_begins(const RunRecord&, uint32_t) {}
    // The P walk: bit of word begins (pulsed or not), data the image's byte.
    virtual void bit_begins(const RunRecord&, uint32_t, int, uint8_t) {}
    // A word read in a whole pass at the type's supply; false stops the run at once (a soft stop).
    virtual bool word_read(const RunRecord&, uint32_t, uint8_t) { return true; }
    // A programming pulse given and measured.
    virtual void pulse_given(const RunRecord&, const PulseRecord&, PulseVerdict) {}
    // More of the plan done (record.done_us of record.plan_us).
    virtual void progress(const RunRecord&) {}
    // The socket powered down at the end of a pass.
    virtual void powered_down(const RunRecord&) {}
    // A held job-control stop: the socket is down and the process stops next; then it goes on.
    virtual void paused(const RunRecord&, int) {}
    virtual void resumed(const RunRecord&, int) {}
    // Asked at every safe point: true stops the run there (a soft stop).
    virtual bool stop_requested(const RunRecord&) { return false; }
};

// One run: what it drives, how, and its record. While one lives it is the active run, which the
// signal hooks reach through engine_active_run; a face runs one at a time.
struct EngineRun {
    EngineRun(const DeviceType& type, const RunPolicy& policy, RunObserver* observer = nullptr);
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    const DeviceType& type;
    RunPolicy policy;
    RunObserver* observer;
    RunRecord record;
};

// The run that lives, nullptr when none.
EngineRun* engine_active_run();
// For a face's stop hook, when a termination signal is about to end the program: the socket
// down at once if it is powered, and the stop in the record of the active run, which it returns
// (nullptr when none).
const RunRecord* engine_signal_stop(int sig);

// The steps, each false when the run stopped (record.stop says why). A hard stop has powered
// the socket down already; after a soft one the face ends the run with engine_power_down.
bool engine_power_up(EngineRun& run, int16_t vcc_code);
bool engine_power_down(EngineRun& run);
// One whole pass at the supply the socket is powered at, every word of the range into words.
bool engine_read_pass(EngineRun& run, uint8_t (&words)[SOCKET_WORDS]);
// A verify pass at the supply the socket is powered at: every word of the range, or only those
// listed, into the level's pass. Without policy.whole_compare the pass ends at the first word
// that differs from the image (or that the image does not reach), which record.first_difference
// names.
bool engine_verify_pass(EngineRun& run, std::span<const uint8_t> image, LevelPass& pass,
                        std::span<const uint32_t> listed = {});
// The fuses of record.need pulsed, word by word: with policy.every_bit as the P key walks every
// bit of every word, data the image's bytes (a word the image does not reach stops the run);
// else only the words with fuses to blow, each read back after its trains when policy.read_back
// says so and a fuse still intact pulsed again within the word's spare retries.
bool engine_blow(EngineRun& run, std::span<const uint8_t> image);

// Whole runs, each from its power-up to its power-down.
// read and blank: policy.passes passes, the vote in record.voted and record.chip; then, where
// levels are given (a map at the low and the high supply), a pass at each as verify's, compared
// with the vote (every word with policy.whole_compare), into record.levels.
bool engine_read(EngineRun& run, std::span<const SupplyLevel> levels = {});
// verify: a pass at each level, every word compared.
bool engine_verify(EngineRun& run, std::span<const uint8_t> image, std::span<const SupplyLevel> levels);

// program's final verify: none, at the nominal supply, or at the low and the high one (the
// first read and the read-back of every programmed word cover the nominal one).
enum class FinalVerify { none, nominal, margins };
struct ProgramSteps {
    FinalVerify verify = FinalVerify::margins;
    SupplyLevel low{45, true}, high{55, true};
    bool dry_run = false;    // the first read and the plan, not one pulse
};
// program: the first read, the plan (refused when the chip has a fuse blown where the image
// wants it intact: record.refused), the fuses blown with read-back and retries, the final
// verify, and at the margins the fuses found intact pulsed again and verified again at both
// levels, within each word's retries.
bool engine_program(EngineRun& run, std::span<const uint8_t> image, const ProgramSteps& steps);

// The least times of the steps and runs (the sums of their waits), for plans and estimates.
constexpr uint64_t POWER_US = 2ull * POWER_SETTLE_MS * 1000;   // one socket_power
constexpr uint64_t READ_US = READ_SETTLE_MS * 1000ull;          // one word read
constexpr uint64_t READ_BACK_US = READ_BACK_SETTLE_US + READ_US;
// One fuse: the type's train and the rest after it.
constexpr uint64_t fuse_us(const DeviceType& type) { return train_waits_us(type.train) + type.rest_ms * 1000ull; }
// A pass over words words with its own power-up and power-down.
constexpr uint64_t pass_us(uint32_t words) { return 2 * POWER_US + words * READ_US; }
// A program run that blows fuses in words: power up, read, the trains and their rests, a
// read-back after each programmed word, power down, then the final verify: at the nominal
// supply in the same power-up (none when nothing is blown: the first read is the verify), or
// at the low and the high supply, each with its own power-up and power-down.
uint64_t program_least_us(const DeviceType& type, unsigned fuses, unsigned words, FinalVerify verify);

// The reads a word of the record had: read's passes, or program's first read and the reads
// again of the words it refused; and the bits in which they did not agree.
int reads_of(const RunRecord& r);
uint8_t bits_varied(const RunRecord& r, uint32_t a);

// A word from its reads in several passes: every bit as most passes read it, a tie as the first
// pass read it; and whether the passes read it differently.
uint8_t word_by_vote(std::span<const uint8_t> reads);
bool word_unstable(std::span<const uint8_t> reads);

// The fuses of word a that a level found intact where the image wants them blown: those a
// further pulse may mend. A fuse found blown where the image wants it intact cannot be.
uint8_t fuses_found_intact(const DeviceType& type, std::span<const uint8_t> image, std::span<const LevelPass> levels,
                           uint32_t a);
// Words of the image that a level found otherwise, at any of them / at this one.
unsigned words_differing(std::span<const uint8_t> image, std::span<const LevelPass> levels);
unsigned level_differences(std::span<const uint8_t> image, const LevelPass& pass);
