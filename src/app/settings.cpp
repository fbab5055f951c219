// The settings file: the card's I/O base address and the selection, one number a line.
#include "app/settings.h"

#include <cerrno>
#include <cstring>

#include "card/card_registers.h"
#include "device/device_library.h"
#include "platform/dos.h"
#include "platform/file_replace.h"
#include "platform/text_scan.h"

namespace {

constexpr int LINE_LIMIT = 79;

// One line of at most LINE_LIMIT characters, NUL-terminated; the rest of a longer line is
// not part of it.
bool read_line(DosFile* f, char (&buf)[LINE_LIMIT + 1]) {
    size_t len = 0;
    bool too_long = false;
    if (!dos_read_line(f, buf, LINE_LIMIT, len, too_long)) return false;
    buf[len] = 0;
    return true;
}

// A hexadecimal number as scanf's %x reads it, kept in 16 bits as the stored value is.
bool scan_hex(const char* s, int16_t& out) {
    HexNumber n;
    if (!hex_number_read(s, n)) return false;
    auto v = static_cast<uint16_t>(n.low32);
    if (n.negative) v = static_cast<uint16_t>(-v);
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
// disk or a kill in the middle leaves the old one. Where that cannot be had, as opening the
// file for writing would: a read-only file is kept as it is, a link is written through, and
// a folder that takes no new file gets the file rewritten in place.
std::string settings_write() {
    const std::string name = settings_file_name();
    const ReplaceResult r =
        dos_replace_file(name, with_open_for_writing_rules(replace_with_temp_suffix(".new")), [](DosFile* f) {
            bool ok = dos_printf(f, "%X\n", (g_card.io_base >> 4) & 0xF) >= 0;
            ok = dos_printf(f, "%d\n", g_device.manufacturer_index) >= 0 && ok;
            ok = dos_printf(f, "%d\n", g_device.type_index) >= 0 && ok;
            return dos_printf(f, "0\n0\n") >= 0 && ok;
        });
    if (r == ReplaceResult::replaced) return "";
    const bool read_only = r == ReplaceResult::not_writable && (errno == EACCES || errno == EPERM);
    return "the settings were not saved: " + name + (read_only ? " is read-only" : ": " + std::string(std::strerror(errno)));
}
