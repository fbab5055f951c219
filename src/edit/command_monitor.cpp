#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "buffer/data_buffer.h"
#include "edit/buffer_display.h"
#include "edit/hex_editor.h"
#include "edit/monitor.h"
#include "edit/monitor_args.h"
#include "platform/console/console.h"
#include "platform/dos/interpreter.h"
#include "platform/dos/text_scan.h"
#include "ui/colours.h"
#include "ui/field_input.h"

MonitorState g_monitor;

namespace {
constexpr int PATTERN_MAX = 16;

const char* const SUMMARY[] = {
    "\n\r            EDITING COMMAND SUMMARY\n\r",
    "D [start],[end]         <RETURN> : DUMP\n\r",
    "E start                 <RETURN> : EDIT\n\r",
    "M start,end,destination <RETURN> : MOVE BLOCK\n\r",
    "F start,end,data        <RETURN> : FILL BLOCK\n\r",
    "P start,end             <RETURN> : PRINT BLOCK\n\r",
    "C start,end             <RETURN> : CHECK SUM\n\r",
    "S start,end,ASCII data  <RETURN> : ASCII SEARCH MAX. 15 characters\n\r",
    "B start,end,BINARY data <RETURN> : BINARY SEARCH MAX. 7 BYTEs\n\r",
    ". filename [args]*      <RETURN> : SHELL\n\r",
    "?                       <RETURN> : HELP\n\r",
    "Q                       <RETURN> : QUIT\n\r",
    "=========================================\n\r",
};

void print_summary() {
    for (const char* line : SUMMARY) con_puts(line);
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The last offset of start..end that lies in the buffer, or -1 when none of it does.
int64_t last_in_buffer(uint32_t start, uint32_t end) {
    if (end < start || start >= g_buffer.size) return -1;
    return std::min<int64_t>(end, int64_t{g_buffer.size} - 1);
}

void print_address(uint32_t a) { con_printf("%05lX", static_cast<unsigned long>(a)); }

void cmd_dump(std::string_view args) {
    parse_arguments(args, g_monitor);
    dump_range(g_monitor.start, g_monitor.end);
}

void cmd_edit(std::string_view args) {
    g_monitor.start = 0;
    parse_arguments(args, g_monitor);
    hex_editor(g_monitor.start);
}

// Copies as if through a temporary copy: overlapping ranges end up holding the source's old
// bytes. Only the part of the source inside the buffer is copied, and only what fits there.
void cmd_move(std::string_view args) {
    parse_arguments(args, g_monitor);
    if (g_monitor.value == MONITOR_NOT_GIVEN) return;
    const int64_t src_last = last_in_buffer(g_monitor.start, g_monitor.end);
    const int64_t src = g_monitor.start, dst = g_monitor.value;
    if (src_last < 0 || dst >= int64_t{g_buffer.size}) return;
    const int64_t count = std::min(src_last - src + 1, int64_t{g_buffer.size} - dst);
    auto copy_one = [&](int64_t i) {
        uint8_t b;
        if (buffer_get(static_cast<uint32_t>(src + i), b)) buffer_put(static_cast<uint32_t>(dst + i), b);
    };
    if (dst > src)
        for (int64_t i = count - 1; i >= 0; --i) copy_one(i);
    else
        for (int64_t i = 0; i < count; ++i) copy_one(i);
}

void cmd_fill(std::string_view args) {
    parse_arguments(args, g_monitor);
    if (g_monitor.value == MONITOR_NOT_GIVEN) return;
    const int64_t last = last_in_buffer(g_monitor.start, g_monitor.end);
    const auto byte = static_cast<uint8_t>(g_monitor.value & 0xFF);
    for (int64_t a = g_monitor.start; a <= last; ++a) buffer_put(static_cast<uint32_t>(a), byte);
}

void cmd_checksum(std::string_view args) {
    parse_arguments(args, g_monitor);
    const int64_t last = last_in_buffer(g_monitor.start, g_monitor.end);
    uint16_t sum = 0;
    for (int64_t a = g_monitor.start; a <= last; ++a) {
        uint8_t b;
        if (buffer_get(static_cast<uint32_t>(a), b)) sum = static_cast<uint16_t>(sum + b);
    }
    con_printf("%04X", sum);
}

// Prints every offset p in start..end, with the n bytes from p inside both the range and the
// buffer, at which match(p) holds.
template <class Match>
void print_matches(int64_t n, Match match) {
    const int64_t last = last_in_buffer(g_monitor.start, g_monitor.end);
    for (int64_t p = g_monitor.start; p + n - 1 <= last; ++p) {
        if (match(p)) {
            print_address(static_cast<uint32_t>(p));
            con_puts("\n\r");
        }
    }
}

void cmd_search_text(std::string_view args) {
    const ArgumentScan scan = parse_arguments(args, g_monitor);
    if (scan.tokens < 3) return;
    const std::string_view text = scan.third;
    print_address(g_monitor.start);
    con_putch('-');
    print_address(g_monitor.end);
    con_puts(": '" + std::string(text) + "'\n\r");
    print_matches(static_cast<int64_t>(text.size()), [&](int64_t p) {
        for (size_t i = 0; i < text.size(); ++i) {
            uint8_t b;
            if (!buffer_get(static_cast<uint32_t>(p + static_cast<int64_t>(i)), b) || b == 0) return false;
            if (fold(static_cast<char>(b)) != fold(text[i])) return false;
        }
        return true;
    });
}

void cmd_search_bytes(std::string_view args) {
    const ArgumentScan scan = parse_arguments(args, g_monitor);
    if (g_monitor.value == MONITOR_NOT_GIVEN) return;
    uint8_t pattern[PATTERN_MAX];
    int n = 0;
    pattern[n++] = static_cast<uint8_t>(g_monitor.value & 0xFF);
    size_t pos = scan.scan;
    std::string_view token;
    // Tokens past what the pattern store holds are ignored; one that is no number cancels B.
    while (n < PATTERN_MAX && next_token(args, pos, token)) {
        uint32_t v;
        if (!read_hex32(token, v)) return;
        pattern[n++] = static_cast<uint8_t>(v & 0xFF);
    }
    print_address(g_monitor.start);
    con_putch('-');
    print_address(g_monitor.end);
    con_puts(": ");
    for (int i = 0; i < n; ++i) con_printf("%02X ", pattern[i]);
    con_puts("\n\r");
    print_matches(n, [&](int64_t p) {
        for (int i = 0; i < n; ++i) {
            uint8_t b;
            if (!buffer_get(static_cast<uint32_t>(p + i), b) || b != pattern[i]) return false;
        }
        return true;
    });
}
}  // namespace

void command_monitor() {
    // Memory-backed this opens nothing; file-backed the file stays open until Q.
    if (!buffer_open(BufferAccess::random)) return;
    con_textattr(ATTR_PANEL);
    con_clrscr();
    print_summary();
    bool summary_pending = false;
    bool warned_lost = false;
    for (;;) {
        if (summary_pending) {
            summary_pending = false;
            print_summary();
        }
        con_puts("\r\n==");
        FieldRecord field;
        field.capacity = 79;
        field_input(field);
        con_puts("\n\r");
        const std::string_view line(field.text, static_cast<size_t>(field.length));
        if (line.empty()) continue;
        const char command = fold(line[0]);
        size_t begin = 1;
        while (begin < line.size() && is_space(line[begin])) ++begin;
        const std::string_view args = line.substr(begin);
        switch (command) {
        case 'D': cmd_dump(args); break;
        // The summary promises PRINT BLOCK; with no printer the block is printed where the
        // monitor prints everything else, as D does.
        case 'P': cmd_dump(args); break;
        case 'E': cmd_edit(args); break;
        case 'M': cmd_move(args); break;
        case 'F': cmd_fill(args); break;
        case 'C': cmd_checksum(args); break;
        case 'S': cmd_search_text(args); break;
        case 'B': cmd_search_bytes(args); break;
        case '.':
            // A command's output stays on the monitor's screen, as on a console it shares with
            // the program; the interpreter alone takes the terminal until it is left.
            if (args.empty())
                run_interpreter("");
            else
                run_interpreter_on_screen(std::string(args));
            // The backing file may have been removed from the shell: put it back now, so that
            // later changes go to the named file.
            buffer_keep_backing_file();
            break;
        case '?': summary_pending = true; break;
        case 'Q':
            // Closing a backing file that lost its name would throw away every change made
            // here: the operator is told once and quits with a second Q.
            if (!buffer_keep_backing_file() && !warned_lost) {
                warned_lost = true;
                con_puts("C:\\BUFF.TMP is gone and cannot be written again; Q again quits, changes lost\n\r");
                break;
            }
            buffer_close();
            return;
        default: break;
        }
        con_textattr(ATTR_PANEL);
    }
}
