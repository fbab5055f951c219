/*
 * Settles a word from several reads by a vote on each data line, and reports words whose reads
 * disagree.
 */
#include "cli/cli_read_passes.h"

#include "cli/cli_text.h"
#include "device/device_type.h"

uint8_t word_by_vote(std::span<const uint8_t> reads) {
    if (reads.empty()) return 0;
    uint8_t word = 0;
    for (int k = 0; k < DATA_LINES; ++k) {
        const auto m = static_cast<uint8_t>(1u << k);
        size_t ones = 0;
        for (uint8_t r : reads) ones += (r & m) != 0;
        const size_t zeros = reads.size() - ones;
        // Reads 5 4 5 give bit 0 two ones against one zero, so the word is 5. With only 5 4 bit 0
        // is tied and the first read decides, again 5.
        const bool one = ones != zeros ? ones > zeros : (reads[0] & m) != 0;
        if (one) word |= m;
    }
    return word;
}

// No reads at all count as stable: the loop never reaches reads[0].
bool word_unstable(std::span<const uint8_t> reads) {
    for (uint8_t r : reads)
        if (r != reads[0]) return true;
    return false;
}

std::string unstable_text(uint32_t word, std::span<const uint8_t> reads) {
    std::string text = strprintf("%03X: unstable, read", static_cast<unsigned>(word));
    for (uint8_t r : reads) text += strprintf(" %X", static_cast<unsigned>(r));
    return text;
}
