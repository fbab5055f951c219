/*
 * Keeps a single progress line on err_, rewritten in place by a carriage return. phase draws at
 * once, while update stores the new figures and draws only when due allows it. line fits the text
 * to the terminal's width, and erase clears it so that other output can start on a clean line.
 */
#include "cli/cli_progress.h"

#include <algorithm>
#include <string>

#include "cli/cli_text.h"
#include "platform/pc/clock.h"
#include "platform/process/streams.h"

namespace {
constexpr uint64_t REDRAW_US = 100000;
constexpr unsigned REDRAW_STEPS = 32;
constexpr size_t BAR = 24;
constexpr size_t MIN_BAR = 10;          // a shorter bar tells nothing the percentage does not
constexpr int DEFAULT_COLUMNS = 80;     // a terminal that does not say its width
}  // namespace

// A virtual clock says nothing of how much real time has passed, so there the updates are counted
// instead. Otherwise now_us must not lie before last_us, or the unsigned difference wraps to a
// huge value and a redraw is due.
bool Progress::due(bool virtual_time, uint64_t now_us, uint64_t last_us, unsigned steps_since) {
    if (virtual_time) return steps_since >= REDRAW_STEPS;
    return now_us - last_us >= REDRAW_US;
}

void Progress::phase(const std::string& what) {
    what_ = what;
    if (!on_) return;
    last_us_ = clock_now_us();
    draw();   // the new phase shows at once
}

void Progress::update(uint64_t done_us, uint64_t total_us, uint32_t word) {
    done_us_ = done_us;
    total_us_ = total_us;
    word_ = word;
    ++steps_;
    if (!on_) return;
    const uint64_t now = clock_now_us();
    if (!due(clock_mode() == ClockMode::fast, now, last_us_, steps_)) return;
    last_us_ = now;
    draw();
}

std::string Progress::line(const char* what, uint64_t done_us, uint64_t total_us, uint32_t word, int columns) {
    // Work past the estimate is held at the total, which keeps the percentage at 100 or below and
    // stops total_us - done from wrapping.
    const uint64_t done = done_us < total_us ? done_us : total_us;
    const unsigned percent = total_us ? static_cast<unsigned>(done * 100 / total_us) : 100;
    const std::string head = strprintf("bprom: %-12s", what);
    const std::string percentage = strprintf(" %3u%%", percent);
    const std::string at = strprintf("  word %03X", static_cast<unsigned>(word));
    const std::string left = strprintf("  %5.1f s left", static_cast<double>(total_us - done) / 1e6);
    // The last column stays free: a terminal that wraps at once would start a new line there.
    const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    // The 3 added below is for " [" and "]". With 48 characters of other text, 80 columns leave 79
    // - 48 - 3 = 28, cut to a bar of 24; 70 columns give a bar of 18.
    const size_t without_bar = head.size() + percentage.size() + at.size() + left.size();
    if (without_bar + 3 + MIN_BAR <= room) {
        const size_t width = std::min(BAR, room - without_bar - 3);
        const auto filled = static_cast<size_t>(total_us ? done * width / total_us : width);
        const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
        return head + " [" + bar + "]" + percentage + at + left;
    }
    // As the room shrinks the bar goes first, then the word, and at last the whole line.
    if (without_bar <= room) return head + percentage + at + left;
    if (without_bar - at.size() <= room) return head + percentage + left;
    return "";
}

void Progress::draw() {
    steps_ = 0;
    const int columns = columns_ ? columns_ : stream_terminal_columns(err_);
    const std::string text = line(what_.c_str(), done_us_, total_us_, word_, columns ? columns : DEFAULT_COLUMNS);
    // Too narrow for even the shortest form: nothing is written and drawn_ keeps its value.
    if (text.empty()) return;
    // The erase to the line's end removes what a longer earlier text left behind.
    std::fputs(("\r" + text + "\x1b[K").c_str(), err_);
    std::fflush(err_);
    drawn_ = true;
}

void Progress::erase() {
    if (!on_ || !drawn_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
    // Makes the next update redraw at once under a virtual clock; in real time last_us_ still
    // decides.
    steps_ = REDRAW_STEPS;
}
