// The panel, prompt and run frame that the screens' program, read and verify share, on the run
// engine with the screens' policy (device/run_engine.h).
#pragma once
#include <cstdint>
#include <vector>

#include "buffer/data_buffer.h"
#include "device/run_engine.h"

// What the screens show of a run as it goes: the counter box every 16 words, the P key's two
// progress lines at each bit, and each word read stored in the buffer with its checksum.
class ScreenObserver : public RunObserver {
public:
    void word_begins(const RunRecord& r, uint32_t word) override;
    void bit_begins(const RunRecord& r, uint32_t word, int bit, uint8_t data) override;
    bool word_read(const RunRecord& r, uint32_t word, uint8_t value) override;
    void paused(const RunRecord& r, int sig) override;
    void resumed(const RunRecord& r, int sig) override;
    bool store_reads = false;   // the read operation: each word into the buffer and its checksum
};

// The operation panel with its title over the top border.
void run_panel(const char* title);
// The prompt at (42,13); waits for a start key. True: start a run (Y, and with even_odd
// also E and O, either case); false: CR, LF or Esc, back to the main menu.
bool run_prompt(const char* prompt, bool even_odd);
// The engine's run of the selected type over the buffer's range with the screens' policy.
struct ScreenRun {
    ScreenRun();
    ScreenObserver observer;
    EngineRun run;
};
// Clears the previous run's lines, REG_STATUS 0, socket up, backing file opened with mode
// when file-backed, then the blinking progress line and the counter on the start address.
// False when the backing file could not be opened: reported, socket down again.
bool run_begin(ScreenRun& s, BufferAccess mode, const char* progress);
// The buffer's bytes over the range, to the first it does not hold (a backing file that ends
// early): the image of program and verify.
std::vector<uint8_t> run_image(const RunRecord& r);
// The progress line again, steady, and the cursor on the result line.
void run_progress_done(const char* progress);
// A failure on the result line: three beeps and the text in white on red, followed by
// " at " and the address when one is given (at >= 0).
void run_result_error(const char* text, int64_t at = -1);
// Socket down at the end of a run, and the stop hook that run_begin set removed.
void run_end(ScreenRun& s);
// A run the card's fault stopped (the socket is down already) ends the program, exit 1, with a
// line naming the fault and the word once the terminal is back; doing names the run
// ("program"). Nothing for a run that did not stop so.
void run_exit_on_fault(const EngineRun& run, const char* doing);

constexpr int RESULT_COL = 42, RESULT_ROW = 15;
