// Terminal bytes to PC key codes. Pure functions: they keep no state, so the terminal
// backend holds the bytes and their times, and tests feed them byte strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// How long a lone ESC waits for the rest of a sequence (ESCDELAY sets another).
constexpr int ESC_DELAY_DEFAULT_MS = 25;

struct KeyDecode {
    size_t consumed = 0;   // bytes taken from the front; 0 means "wait for more bytes"
    int codes[2] = {0, 0};
    int count = 0;         // 0: the bytes were swallowed (unknown sequence, character with no CP437 code)
};

// Decodes the first key in bytes. An incomplete escape sequence or UTF-8 character asks for
// more bytes (consumed 0) until esc_timed_out says the ESC delay ran out since the last byte
// came; then a lone ESC is Esc (27) and an unfinished sequence is swallowed. Never asks for
// more when esc_timed_out is set and bytes is not empty.
KeyDecode decode_key(std::string_view bytes, bool esc_timed_out);

// Every key in a byte string that has arrived whole (the delay runs out at its end).
std::vector<int> decode_keys(std::string_view bytes);

// The first key of bytes that each carry the time they arrived (arrived_ms, one per byte;
// bytes typed ahead while nobody read keep their own times). A sequence never spans a pause
// of the ESC delay or more between two of its bytes: what came after such a pause is a key
// of its own (Esc, then V half a second later, is Esc and V, not Alt-V). The bytes before a
// pause, or whose last byte came the delay or more before now, are complete.
struct TimedDecode {
    KeyDecode key;          // key.consumed 0: the first key may still grow
    uint64_t wait_ms = 0;   // then: how long until its delay runs out
};
TimedDecode decode_timed_key(std::string_view bytes, std::span<const uint64_t> arrived_ms, uint64_t now_ms,
                             uint64_t esc_delay_ms);
