// The panel, prompt and run frame that program, read and verify share.
#pragma once
#include <cstdint>

#include "buffer/data_buffer.h"

// The operation panel with its title over the top border.
void run_panel(const char* title);
// The prompt at (42,13); waits for a start key. True: start a run (Y, and with even_odd
// also E and O, either case); false: CR, LF or Esc, back to the main menu.
bool run_prompt(const char* prompt, bool even_odd);
// Clears the previous run's lines, REG_STATUS 0, socket up, backing file opened with mode
// when file-backed, then the blinking progress line and the counter on the start address.
// False when the backing file could not be opened: reported, socket down again.
bool run_begin(BufferAccess mode, const char* progress);
// The progress line again, steady, and the cursor on the result line.
void run_progress_done(const char* progress);
// A failure on the result line: three beeps and the text in white on red, followed by
// " at " and the address when one is given (at >= 0).
void run_result_error(const char* text, int64_t at = -1);
// Socket down at the end of a run, and the stop hook that run_begin set removed.
void run_end();
// After each pulse and each word: a fault the card reported ends the run with the socket
// down and then the program, exit 1, with a line naming the fault and the word once the
// terminal is back. doing names the run ("program").
void run_check_fault(const char* doing, uint32_t word);
// Between two words: a held job-control stop is carried out (the socket down and the terminal
// given back while stopped, the screen redrawn and the socket up again after SIGCONT), a
// termination signal acted on, and the card's fault checked.
void run_safe_point(const char* doing, uint32_t word);

// The range of a run: buffer start to buffer end address, compared as signed 32-bit values.
inline int32_t run_first() { return static_cast<int32_t>(g_buffer.start_address); }
inline int32_t run_last() { return static_cast<int32_t>(g_buffer.end_address); }

constexpr int RESULT_COL = 42, RESULT_ROW = 15;
