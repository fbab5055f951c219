// The settings file of the main program: read at start, written on Q.
#include "app/settings.h"

#include <cerrno>
#include <cstring>

#include "card/card_registers.h"
#include "device/device_library.h"
#include "platform/dos/dos.h"
#include "platform/dos/file_replace.h"

void settings_read() {
    const SettingsValues v = settings_file_read(settings_file_name());
    card_set_io_base(v.io_base);
    selection_set(v.manufacturer_index, v.type_index);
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
