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
// a folder that takes no new file gets the file rewritten in place. A device takes the lines
// in place (a bprom.DAT that leads to /dev/null keeps nothing, as its owner meant). A name
// that another user planted in a shared folder is not written at all.
std::string settings_write() {
    const std::string name = settings_file_name();
    FileReplacement w;
    ReplaceResult r = w.begin_dos(name, with_open_for_writing_rules());
    if (r == ReplaceResult::ready) r = w.finish([](DosFile* f) {
        bool ok = dos_printf(f, "%X\n", (g_card.io_base >> 4) & 0xF) >= 0;
        ok = dos_printf(f, "%d\n", g_device.manufacturer_index) >= 0 && ok;
        ok = dos_printf(f, "%d\n", g_device.type_index) >= 0 && ok;
        return dos_printf(f, "0\n0\n") >= 0 && ok;
    });
    const std::string not_saved = "the settings were not saved: " + name;
    switch (r) {
    case ReplaceResult::replaced: return "";
    case ReplaceResult::not_a_file: return not_saved + " is " + file_kind_text(w.kind());
    case ReplaceResult::no_reader: return not_saved + " is a FIFO that nobody reads";
    case ReplaceResult::refused: return "the settings were not saved: " + w.refusal_line("");
    case ReplaceResult::not_writable:
        if (errno == EACCES || errno == EPERM) return not_saved + " is read-only";
        break;
    default: break;
    }
    return not_saved + ": " + std::strerror(errno);
}
