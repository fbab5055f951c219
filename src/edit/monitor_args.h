// Reading the monitor's command arguments and the editor's goto address: hexadecimal numbers
// read the way the C library's strtoul reads them, and the token splitting of the monitor.
// Pure functions over the text (and the monitor state), so they can be fuzzed directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "edit/monitor.h"

constexpr uint32_t MONITOR_NOT_GIVEN = 0xFFFFFFFFu;

// Reads a hexadecimal number from the front of text: leading white space, an optional sign,
// an optional 0x prefix, digits; stops at the first other character. Too large a number gives
// 0xFFFFFFFF, a minus sign negates modulo 2^32. False (value untouched) when the text does
// not begin with a number.
bool read_hex32(std::string_view text, uint32_t& value);

// The next token of line from pos on; tokens are separated by runs of comma, blank, tab,
// LF and CR. pos is left just after the token, or at the end when there is none.
bool next_token(std::string_view line, size_t& pos, std::string_view& token);

struct ArgumentScan {
    size_t scan = 0;              // after the third token, or the end of the arguments
    int tokens = 0;               // how many of the first three tokens there were
    std::string_view third;       // the third token as typed (empty when tokens < 3)
};

// Reads up to three tokens into monitor start, end and value. End and value are reset to
// "not given" first; the start keeps its value unless a number is read for it. Afterwards the
// start is a multiple of 16 not above 0xFFFF0, and an end not given is start + 0x7F.
ArgumentScan parse_arguments(std::string_view args, MonitorState& state);
