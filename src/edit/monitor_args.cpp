/*
 * Turns typed monitor arguments into numbers and tokens. The argument parser takes tokens one by
 * one, stores the readable ones in the monitor state and hands back the third as text too, for the
 * ASCII search.
 */
#include "edit/monitor_args.h"

#include "platform/dos/text_scan.h"

namespace {
bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// strtoul on a 32-bit unsigned long: too large saturates, whatever the sign.
bool read_hex32(std::string_view text, uint32_t& value) {
    HexNumber n;
    if (!hex_number_read(text, n)) return false;
    if (n.above_32_bits)
        value = 0xFFFFFFFFu;
    else
        value = n.negative ? 0u - n.low32 : n.low32;
    return true;
}

bool next_token(std::string_view line, size_t& pos, std::string_view& token) {
    while (pos < line.size() && is_separator(line[pos])) ++pos;
    if (pos >= line.size()) return false;
    const size_t begin = pos;
    while (pos < line.size() && !is_separator(line[pos])) ++pos;
    token = line.substr(begin, pos - begin);
    return true;
}

ArgumentScan parse_arguments(std::string_view args, MonitorState& state) {
    state.end = MONITOR_NOT_GIVEN;
    state.value = MONITOR_NOT_GIVEN;
    ArgumentScan scan;
    uint32_t* items[3] = {&state.start, &state.end, &state.value};
    size_t pos = 0;
    std::string_view token;
    while (scan.tokens < 3 && next_token(args, pos, token)) {
        uint32_t v;
        // A token that is no number still uses up its position, leaving that item as it was.
        if (read_hex32(token, v)) *items[scan.tokens] = v;
        if (scan.tokens == 2) scan.third = token;
        ++scan.tokens;
    }
    // The byte search reads its further pattern bytes from here.
    scan.scan = pos;
    // 0x12345 becomes 0x12340, and 0x123456 becomes 0x23450.
    state.start &= 0xFFFF0u;
    // Eight lines of 16 bytes: start 0x100 gives end 0x17F.
    if (state.end == MONITOR_NOT_GIVEN) state.end = state.start + 0x7F;
    return scan;
}
