// What the engine's own files share: its stops, safe points, progress and word reads.
#pragma once
#include <cstdint>
#include <span>

#include "device/run_engine.h"

namespace engine_detail {
RunObserver& observer(EngineRun& run);
// The socket down at once, if it is powered, and real-time scheduling given back.
void socket_down(EngineRun& run);
// A stop that cannot wait: the socket down, the reason in the record; false.
bool hard_stop(EngineRun& run, RunStop why);
// A fault the card reported stops the run; true when there is none.
bool fault_checked(EngineRun& run);
// Between two words: a held stop carried out, a termination signal acted on, a fault of the
// card or the observer's wish stopping the run; true when it goes on.
bool safe_point(EngineRun& run);
// us more of the plan done.
void advance(EngineRun& run, uint64_t us);
void phase(EngineRun& run, RunPhase p);
uint8_t read_word(EngineRun& run, uint32_t a);
void vote(EngineRun& run);
// A pass at the level, every word or those listed, with its own power-up and power-down.
bool level_pass(EngineRun& run, std::span<const uint8_t> image, LevelPass& pass, std::span<const uint32_t> listed);
// The number of words of the run's range.
inline uint32_t range_words(const RunRecord& r) { return r.last >= r.first ? r.last - r.first + 1 : 0; }
}  // namespace engine_detail
