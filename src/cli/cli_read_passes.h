// A chip read in several passes, as ROM dumpers read twice and compare: a bad contact in the
// socket makes a word read differently from one pass to the next. What is written is each bit
// as most passes read it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

// The word from its reads in each pass: every bit as most passes read it, a tie as the first
// pass read it.
uint8_t word_by_vote(std::span<const uint8_t> reads);
// Whether the passes read the word differently.
bool word_unstable(std::span<const uint8_t> reads);
// "03A: unstable, read 5 4 5".
std::string unstable_text(uint32_t word, std::span<const uint8_t> reads);
