#include "buffer/save_screen.h"


#include "buffer/data_buffer.h"
#include "buffer/load_screen.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/dos.h"
#include "platform/dos/file_replace.h"
#include "platform/pc/clock.h"
#include "ui/colours.h"
#include "ui/field_input.h"
#include "ui/frames.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

namespace {
enum class SaveOutcome { ok, open_error, write_error };

// Keeps an error message readable before the main program clears the work area.
constexpr unsigned ERROR_PAUSE_MS = 2000;

bool write_all(DosFile* out, const uint8_t* bytes, size_t n) { return dos_write(out, bytes, n) == n; }

bool write_bytes(DosFile* out, uint32_t start, uint32_t end) {
    bool ok = true;
    uint8_t chunk[4096];
    size_t used = 0;
    for (uint64_t a = start; ok && a <= end; ++a) {
        uint8_t byte = 0xFF;   // past the end of a short backing file
        buffer_get(static_cast<uint32_t>(a), byte);
        chunk[used++] = byte;
        if (used == sizeof chunk) {
            ok = write_all(out, chunk, used);
            used = 0;
        }
    }
    return ok && (used == 0 || write_all(out, chunk, used));
}

// Whether the target is there for the overwrite question: a regular file that can be opened
// for reading, or a device or a FIFO, which is looked at but not opened (an open and close
// would end what a FIFO's writer or reader is in the middle of).
enum class Presence { absent, readable, unreadable };
Presence presence_of(const std::string& target) {
    switch (dos_file_kind(target)) {
    case FileKind::regular:
        if (DosFile* probe = dos_open(target, "rb")) {
            dos_close(probe);
            return Presence::readable;
        }
        return Presence::unreadable;
    case FileKind::char_device:
    case FileKind::fifo: return Presence::readable;
    default: return Presence::absent;
    }
}

// Writes buffer addresses start..end to the target. The bytes go to a temporary file that
// replaces the target only when all of them are written, so a failed save leaves an old
// file as it was. Otherwise it is what opening the file for writing was: a read-only file
// is refused, a link is written through, and a folder that takes no new file still lets a
// writable file be rewritten in place; a device or a FIFO takes the bytes in place. The
// terminal the screen is drawn on is refused: the bytes would wreck it.
SaveOutcome write_range(const std::string& target, uint32_t start, uint32_t end) {
    // A file that exists but cannot be read got no overwrite question: it is refused rather
    // than written over unasked.
    if (presence_of(target) == Presence::unreadable) return SaveOutcome::open_error;
    if (!buffer_open(BufferAccess::read)) return SaveOutcome::open_error;
    ReplaceOptions options;
    options.refuse_own_terminal = true;
    const ReplaceResult r = dos_replace_file(target, with_open_for_writing_rules(options), [start, end](DosFile* out) {
        return write_bytes(out, start, end);
    });
    buffer_close();
    if (r == ReplaceResult::replaced) return SaveOutcome::ok;
    return r == ReplaceResult::write_failed ? SaveOutcome::write_error : SaveOutcome::open_error;
}

void show_error(int col, int row, const char* text) {
    error_message(col, row, text);
    con_present();
    pause_ms(ERROR_PAUSE_MS);
}

// Reads an address field; false when the operator left with Tab or Esc.
bool read_address(uint32_t& value) {
    FieldRecord field;
    field.capacity = 6;
    if (field_input(field) != 1) return false;
    if (field.length > 0) value = decimal_address(field.text);
    return true;
}
}  // namespace

void save_screen() {
    operation_panel("  SAVE :", 42);
    for (;;) {
        // Each save starts from the range its prompts show, so an empty answer never reuses
        // a range typed for an earlier file.
        uint32_t start = g_buffer.start_address;
        uint32_t end = g_buffer.end_address;
        con_textattr(ATTR_PANEL);
        clear_region(12, 41, 22, 78);
        con_write_at(42, 13, "File name: ");
        FieldRecord name;
        name.capacity = 30;
        if (field_input(name) != 1 || name.length == 0) return;
        const std::string target(name.text, static_cast<size_t>(name.length));
        con_gotoxy(42, 14);
        con_printf("Start address[%05X]:", static_cast<unsigned>(g_buffer.start_address & 0xFFFF));
        if (!read_address(start)) return;
        con_gotoxy(42, 15);
        con_printf("End address[%05X]:", static_cast<unsigned>(g_buffer.end_address & 0xFFFF));
        if (!read_address(end)) return;

        // Past the buffer's end, or with the start above the end, there is nothing to save;
        // an empty file would only destroy one that was there.
        if (start > end) {
            show_error(42, 16, "Empty range !");
            return;
        }
        if (end >= g_buffer.size) {
            show_error(42, 16, "Range beyond buffer end !");
            return;
        }
        if (presence_of(target) == Presence::readable) {
            con_textattr(ATTR_ERROR);
            con_write_at(42, 16, "FILE EXISTS! OVERWRITE(Y/N)? ");
            con_textattr(ATTR_PANEL);
            const Key k = read_key();
            if (k.code != 'Y' && k.code != 'y') continue;
            clear_region(15, 41, 15, 78);
        }
        con_write_at(42, 16, "Saving now...");
        con_gotoxy(42, 17);
        const SaveOutcome r = write_range(target, start, end);
        if (r != SaveOutcome::ok) {
            show_error(42, 17, r == SaveOutcome::open_error ? "File open error !" : "File write error !");
            return;
        }
        ok_mark();
        // An extended key starts the next save, as any other key but Enter and Esc does.
        const Key k = continue_footer(FooterEnd::blank);
        if (key::is_enter(k.code) || k.code == key::ESC) return;
    }
}
