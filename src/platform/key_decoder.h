// Terminal bytes to PC key codes. A pure function: it keeps no state, so the terminal
// backend holds the bytes and the time, and tests feed it byte strings.
#pragma once
#include <cstddef>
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
