// The settings file: the card's I/O base address and the selection, one number a line.
#include "app/settings.h"
#include "platform/hexdigit.h"

#include "card/card_registers.h"
#include "device/device_library.h"
#include "platform/dos.h"

namespace {

constexpr int LINE_LIMIT = 79;

// One line of at most LINE_LIMIT characters, NUL-terminated. The rest of a longer line is
// read away, so that it is never taken for the next line.
bool read_line(DosFile* f, char (&buf)[LINE_LIMIT + 1]) {
    int len = 0;
    int c = dos_getc(f);
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        if (len < LINE_LIMIT) buf[len++] = static_cast<char>(c);
        c = dos_getc(f);
    }
    buf[len] = 0;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }


// A hexadecimal number as scanf's %x reads it (blanks, a sign, an optional 0x), kept in
// 16 bits as the stored value is.
bool scan_hex(const char* s, int16_t& out) {
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_of(s[2]) >= 0) s += 2;
    if (hex_digit_of(*s) < 0) return false;
    uint16_t v = 0;
    for (; hex_digit_of(*s) >= 0; ++s) v = static_cast<uint16_t>(v * 16 + hex_digit_of(*s));
    if (negative) v = static_cast<uint16_t>(-v);
    out = static_cast<int16_t>(v);
    return true;
}

}  // namespace

std::string settings_file_name() {
    std::string name = dos_program_name();
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name + ".DAT";
}

void settings_read() {
    card_set_io_base(IO_BASE_DEFAULT);
    selection_set(0, 0);
    DosFile* f = dos_open(settings_file_name(), "r");
    if (!f) return;
    char line[LINE_LIMIT + 1];
    if (read_line(f, line)) {
        int16_t n = 0;
        if (!scan_hex(line, n) || n < 0 || n > 15) n = 14;
        card_set_io_base(static_cast<uint16_t>(0x200 | (n << 4)));
    }
    int16_t v = 0;
    if (read_line(f, line) && scan_hex(line, v)) selection_set(v, g_device.type_index);
    if (read_line(f, line) && scan_hex(line, v)) selection_set(g_device.manufacturer_index, v);
    dos_close(f);
}

// Written beside the file and renamed over it, so that the file is always whole: a full
// disk or a kill in the middle leaves the old one.
void settings_write() {
    const std::string name = settings_file_name();
    const std::string temp = name + ".new";
    // The current directory may be shared: the temporary file is always a new one of ours,
    // never something (a link) that another user left under its name.
    dos_remove(temp);
    DosFile* f = dos_open(temp, "wx");
    if (!f) return;
    bool ok = dos_printf(f, "%X\n", (g_card.io_base >> 4) & 0xF) >= 0;
    ok = dos_printf(f, "%d\n", g_device.manufacturer_index) >= 0 && ok;
    ok = dos_printf(f, "%d\n", g_device.type_index) >= 0 && ok;
    ok = dos_printf(f, "0\n0\n") >= 0 && ok;
    ok = dos_commit(f) && ok;
    ok = dos_close(f) == 0 && ok;
    if (!ok || !dos_rename(temp, name)) dos_remove(temp);
}
