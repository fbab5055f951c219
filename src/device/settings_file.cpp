#include "device/settings_file.h"

#include "platform/dos/dos.h"
#include "platform/dos/text_scan.h"

namespace {

constexpr int LINE_LIMIT = 79;
constexpr int16_t IO_BASE_INDEX_DEFAULT = (IO_BASE_DEFAULT - 0x200) >> 4;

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

SettingsValues settings_file_read(const std::string& dos_path) {
    SettingsValues v;
    DosFile* f = dos_open(dos_path, "r");
    if (!f) return v;
    char line[LINE_LIMIT + 1];
    if (read_line(f, line)) {
        int16_t n = 0;
        if (!scan_hex(line, n) || n < 0 || n > 15) n = IO_BASE_INDEX_DEFAULT;
        v.io_base = static_cast<uint16_t>(0x200 | (n << 4));
    }
    int16_t number = 0;
    if (read_line(f, line) && scan_hex(line, number)) v.manufacturer_index = number;
    if (read_line(f, line) && scan_hex(line, number)) v.type_index = number;
    dos_close(f);
    return v;
}
