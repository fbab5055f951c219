#include "edit/monitor_args.h"
#include "platform/hexdigit.h"

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

bool read_hex32(std::string_view text, uint32_t& value) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only when a digit follows; otherwise the 0 is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit_of(text[i + 2]) >= 0)
        i += 2;
    if (i >= text.size() || hex_digit_of(text[i]) < 0) return false;
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && hex_digit_of(text[i]) >= 0; ++i) {
        v = v * 16 + static_cast<uint64_t>(hex_digit_of(text[i]));
        if (v > 0xFFFFFFFFu) {
            overflow = true;
            v = 0xFFFFFFFFu;
        }
    }
    if (overflow) value = 0xFFFFFFFFu;
    else value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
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
        if (read_hex32(token, v)) *items[scan.tokens] = v;
        if (scan.tokens == 2) scan.third = token;
        ++scan.tokens;
    }
    scan.scan = pos;
    state.start &= 0xFFFF0u;
    if (state.end == MONITOR_NOT_GIVEN) state.end = state.start + 0x7F;
    return scan;
}
