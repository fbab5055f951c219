#include "cli/cli_progress.h"

#include <string>

#include "cli/cli_text.h"
#include "platform/pc/clock.h"

namespace {
constexpr uint64_t REDRAW_US = 100000;
constexpr unsigned REDRAW_STEPS = 32;
constexpr size_t BAR = 24;
}  // namespace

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

void Progress::advance(uint64_t us, uint32_t word) {
    done_us_ += us;
    word_ = word;
    ++steps_;
    if (!on_) return;
    const uint64_t now = clock_now_us();
    if (!due(clock_mode() == ClockMode::fast, now, last_us_, steps_)) return;
    last_us_ = now;
    draw();
}

void Progress::draw() {
    steps_ = 0;
    const uint64_t done = done_us_ < total_us_ ? done_us_ : total_us_;
    const unsigned percent = total_us_ ? static_cast<unsigned>(done * 100 / total_us_) : 100;
    const auto filled = static_cast<size_t>(total_us_ ? done * BAR / total_us_ : BAR);
    const std::string bar = std::string(filled, '#') + std::string(BAR - filled, '.');
    const double left_s = static_cast<double>(total_us_ - done) / 1e6;
    const std::string line = strprintf("\rbprom: %-12s [%s] %3u%%  word %03X  %5.1f s left\x1b[K", what_.c_str(), bar.c_str(),
                                       percent, static_cast<unsigned>(word_), left_s);
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
    drawn_ = true;
}

void Progress::erase() {
    if (!on_ || !drawn_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
    steps_ = REDRAW_STEPS;
}
