/*
 * Runs the load dialogue on the text console: the operator picks a file, its format and a load
 * address, and the file readers put the contents into the data buffer. load_screen repeats
 * one_load until it asks to leave; one_load goes through browse, read_format and field_input in
 * that order, and giving up at one of these steps leaves the screen. Two state objects are shared:
 * g_load holds the browse directory and file mask, which carry over to the next load, and
 * g_browser holds the listing, the selection and the name field. Key handlers never rebuild the
 * list themselves: they set the rescan flag, and browse acts on it before its next draw. The
 * readers report through g_load_result, which decides between the end address and a failure
 * message.
 */
#include "buffer/load_screen.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "buffer/data_buffer.h"
#include "buffer/file_readers.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/dos.h"
#include "ui/colours.h"
#include "ui/field_input.h"
#include "ui/frames.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

constinit ScreenState<LoadState> g_load;

// Stored as given; load_screen strips trailing slashes when it is entered.
void load_set_browse_directory(const std::string& directory) { g_load->browse_directory = directory; }

// Skips blanks, takes one optional sign, then digits up to the first character that is not one.
// Text without digits gives 0.
uint32_t decimal_address(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint16_t value = 0;   // modulo 65536 all along, so no digit count can overflow it
    while (*p >= '0' && *p <= '9') value = static_cast<uint16_t>(value * 10 + (*p++ - '0'));
    if (negative) value = static_cast<uint16_t>(-value);
    // The 16-bit value is sign-extended to 32 bits: "100" gives 100, "65537" wraps to 1, "40000"
    // gives 0xFFFF9C40 and "-1" gives 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
}

namespace {
constexpr int MAX_ENTRIES = 1000;
// The list takes console rows 4 to 21, which leaves row 22 free for the mask prompt above the
// frame's bottom edge.
constexpr int LIST_ROWS = 18;
constexpr int NAME_FIELD_MAX = 12;
constexpr int MASK_MAX = 12;

// While the list is not empty, selection lies in 0..count-1 and within the LIST_ROWS rows that
// start at top; each movement key in list_key has to keep both true.
struct Browser {
    DirEntry entries[MAX_ENTRIES];
    int16_t count = 0;
    int16_t top = 0;
    int16_t selection = 0;
    bool list_focus = false;
    // Asks browse to read the directory again; set after the directory, the drive or the mask
    // changes, and at the start of each load.
    bool rescan = false;
    std::string chosen;   // the name field while browsing, then the full path of the file
};
constinit ScreenState<Browser> g_browser;

enum class Leave { no, yes };

// A root given as "C:\" (as the start directory may be) becomes "C:", so that joining
// "\" and a name never doubles the backslash.
void normalise_browse_directory() {
    std::string& d = g_load->browse_directory;
    while (d.size() > 2 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
}

// The caller must make sure that count is below MAX_ENTRIES; nothing is checked here.
void add_entry(const DosFindData& f, bool directory) {
    Browser& b = *g_browser;
    DirEntry& e = b.entries[b.count++];
    std::memcpy(e.name, f.name, sizeof e.name);
    e.name[sizeof e.name - 1] = 0;
    e.size = directory ? 0 : f.size;
    // A directory keeps only its directory bit, so a hidden one (0x12) is stored as 0x10 and sorts
    // among the other directories.
    e.attribute = directory ? DOS_ATTR_DIRECTORY : f.attr;
    e.date = f.date;
}

// One directory search; take decides for each entry whether it joins the list.
template <class Take>
void search_pass(const std::string& pattern, Take take) {
    Browser& b = *g_browser;
    DosFindData f;
    // The limit is tested before every take, and a take adds at most one entry, so the array
    // cannot overflow. Entries beyond the limit are left out.
    for (bool found = dos_findfirst(pattern, DOS_ATTR_ALL, &f); found && b.count < MAX_ENTRIES;
         found = dos_findnext(&f))
        take(f);
    dos_findclose(&f);
}

// Repaints the drive letters with the current one highlighted, then rebuilds the list in two
// searches: directories first, then files.
void rescan() {
    Browser& b = *g_browser;
    const char current = static_cast<char>(std::toupper(static_cast<unsigned char>(g_load->browse_directory[0])));
    for (int k = 0; k < 13; ++k) {
        const char left = static_cast<char>('A' + k), right = static_cast<char>('N' + k);
        con_textattr(left == current ? ATTR_STATUS : ATTR_PANEL);
        con_gotoxy(3, 4 + k);
        con_printf("%c:", left);
        con_textattr(right == current ? ATTR_STATUS : ATTR_PANEL);
        con_gotoxy(6, 4 + k);
        con_printf("%c:", right);
    }
    con_textattr(ATTR_PANEL);
    b.count = 0;
    // Directories are searched with *.* and not with the file mask, so that a mask such as *.HEX
    // does not hide the way to other directories. "." is dropped, while ".." stays as the entry
    // that leads to the parent.
    search_pass(g_load->browse_directory + "\\*.*", [](const DosFindData& f) {
        if ((f.attr & DOS_ATTR_DIRECTORY) && std::strcmp(f.name, ".") != 0) add_entry(f, true);
    });
    const std::string file_pattern = g_load->browse_directory + "\\" + g_load->file_mask;
    search_pass(file_pattern, [](const DosFindData& f) {
        if (!(f.attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME))) add_entry(f, false);
    });
    con_textattr(ATTR_STATUS);
    con_gotoxy(2, 2);
    con_printf("%-38.38s", file_pattern.c_str());
    con_textattr(ATTR_PANEL);
    // The attribute is compared before the name, so entries form groups by attribute value: a
    // read-only file (0x01) comes before the directories (0x10), and a file with the archive bit
    // (0x20) after them.
    std::sort(b.entries, b.entries + b.count, [](const DirEntry& x, const DirEntry& y) {
        if (x.attribute != y.attribute) return x.attribute < y.attribute;
        return std::strcmp(x.name, y.name) < 0;   // strcmp compares as unsigned char: byte order
    });
    // The old positions refer to the previous list and could lie beyond the end of the new one.
    b.top = 0;
    b.selection = 0;
}

void draw_list() {
    const Browser& b = *g_browser;
    for (int r = 0; r < LIST_ROWS; ++r) {
        const int i = b.top + r;
        con_gotoxy(9, 4 + r);
        // The bar follows the selection's index, so an empty list still shows it on row 0.
        con_textattr(i == b.selection ? ATTR_STATUS : ATTR_PANEL);
        // Rows past the last entry are overwritten with 30 blanks, the full width of an entry (13
        // for the name, 7 for the size, 10 for the date), to erase what a longer list left there.
        if (i >= b.count) {
            con_printf("%30s", "");
            continue;
        }
        const DirEntry& e = b.entries[i];
        con_printf("%-12s ", e.name);
        if (e.attribute & DOS_ATTR_DIRECTORY)
            con_puts("  <DIR>");
        else if (e.size <= 9999999)
            con_printf("%7ld", static_cast<long>(e.size));
        else   // seven columns hold no more: larger sizes in KiB keep the panel's frame whole
            con_printf("%6ldK", static_cast<long>(e.size / 1024));
        // A DOS date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980
        // above them: 0x5A21 is day 1, month 1, year 45, shown as 01-01-25.
        con_printf("  %02d-%02d-%02d", (e.date >> 5) & 0x0F, e.date & 0x1F, ((e.date >> 9) + 80) % 100);
    }
    con_textattr(ATTR_PANEL);
}

void draw_frames() {
    const bool list = g_browser->list_focus;
    con_textattr(ATTR_SCREEN);
    clear_region(23, 0, 23, 79);
    con_textattr(ATTR_STATUS);
    con_write_at(1, 24, list ? "Command:Tab PgUp PgDn Up Home End Esc Enter Drive-letter F1:files"
                             : "Command:Tab Esc Enter");
    con_textattr(ATTR_PANEL);
    // The line style is a shared setting, so it is chosen before each frame to mark the pane with
    // the focus, and put back at the end for later drawing.
    panels_double_line(list);
    draw_frame(0, 0, 22, 39);
    panels_double_line(!list);
    draw_frame(12, 40, 22, 79);
    panels_double_line(false);
}

// Reads a new mask in a key loop of its own. Esc, or Enter on an empty text, keeps the old mask
// and the old list.
void edit_file_mask() {
    con_textattr(ATTR_STATUS);
    clear_region(21, 1, 21, 38);
    con_gotoxy(2, 22);
    con_printf("Files(%-12s):", g_load->file_mask.c_str());
    std::string text;
    for (;;) {
        con_gotoxy(22, 22);
        // The extra blank erases the character that a backspace has just removed; the cursor is
        // then set back to the end of the text.
        con_puts(text + " ");
        con_gotoxy(22 + static_cast<int>(text.size()), 22);
        const Key k = read_key();
        if (k.extended()) {
            continue;
        } else if (k.code == key::BACKSPACE) {
            if (!text.empty()) text.pop_back();
        } else if (k.code == key::ESC) {
            break;
        } else if (key::is_enter(k.code)) {
            if (!text.empty()) {
                g_load->file_mask = text;
                g_browser->rescan = true;
            }
            break;
        } else if (static_cast<int>(text.size()) < MASK_MAX) {
            text.push_back(static_cast<char>(k.code));
        }
    }
    con_textattr(ATTR_PANEL);
    clear_region(21, 1, 21, 38);
}

// Tells whether a search of the drive's root finds anything, so that list_key changes only to a
// drive that can be listed.
bool drive_has_entries(char letter) {
    char pattern[8];
    std::snprintf(pattern, sizeof pattern, "%c:\\*.*", letter);
    DosFindData f;
    const bool found = dos_findfirst(pattern, DOS_ATTR_ALL, &f);
    dos_findclose(&f);
    return found;
}

// A key in list focus; true when a file has been chosen.
bool list_key(Key k) {
    Browser& b = *g_browser;
    const int c = k.code;
    if (k.extended()) {
        if (k.scan == key::F1) {
            edit_file_mask();
            return false;
        }
        // The movements below need at least one entry: with none, End would set the selection to
        // -1.
        if (b.count == 0) return false;
        switch (k.scan) {
        case key::HOME: b.top = 0; b.selection = 0; break;
        case key::END:
            // With 50 entries the window starts at 32 and the selection is 49; a list shorter than
            // the window starts at 0.
            b.top = static_cast<int16_t>(std::max(b.count - LIST_ROWS, 0));
            b.selection = static_cast<int16_t>(b.count - 1);
            break;
        case key::UP:
            if (b.selection > 0) --b.selection;
            if (b.selection < b.top) b.top = b.selection;
            break;
        case key::DOWN:
            if (b.selection + 1 < b.count) ++b.selection;
            if (b.selection >= b.top + LIST_ROWS) ++b.top;
            break;
        case key::PGUP:
            // A page is 9 entries, half the window, so moving top by the same 9 is enough to bring
            // the selection back into view.
            b.selection = static_cast<int16_t>(std::max(b.selection - 9, 0));
            if (b.selection < b.top) b.top = static_cast<int16_t>(std::max(b.top - 9, 0));
            break;
        case key::PGDN:
            b.selection = static_cast<int16_t>(std::min(b.selection + 9, b.count - 1));
            // With 30 entries, top 0 and selection 12, PgDn selects 21 and moves top to 9. The
            // next PgDn stops at 29, and top, which would become 18, is held at 12 so that the
            // last page is full.
            if (b.selection >= b.top + LIST_ROWS) {
                b.top = static_cast<int16_t>(b.top + 9);
                if (b.top + LIST_ROWS >= b.count) b.top = static_cast<int16_t>(std::max(b.count - LIST_ROWS, 0));
            }
            break;
        default: break;
        }
        return false;
    }
    if (key::is_enter(c)) {
        if (b.count == 0) return false;
        const DirEntry& e = b.entries[b.selection];
        std::string& dir = g_load->browse_directory;
        if (e.attribute & DOS_ATTR_DIRECTORY) {
            if (std::strcmp(e.name, "..") == 0) {
                // Cutting at the last backslash turns "C:\A\B" into "C:\A" and that into "C:". A
                // bare drive has no backslash and stays as it is.
                const size_t cut = dir.rfind('\\');
                if (cut != std::string::npos) dir.resize(cut);
            } else {
                dir += "\\";
                dir += e.name;
            }
            b.rescan = true;
            return false;
        }
        b.chosen = dir + "\\" + e.name;
        return true;
    }
    // The limit keeps the argument within the range isalpha accepts and admits ASCII letters only.
    if (c < 128 && std::isalpha(c)) {
        const char letter = static_cast<char>(std::toupper(c));
        if (drive_has_entries(letter)) {
            // A drive change always starts at the root, held without a backslash because the joins
            // add one.
            g_load->browse_directory = std::string(1, letter) + ":";
            b.rescan = true;
        }
    }
    return false;
}

// Browses until a file is chosen (true) or the operator presses Esc (false).
bool browse() {
    Browser& b = *g_browser;
    for (;;) {
        draw_frames();
        if (b.rescan) {
            // Cleared before the work, so one request leads to one reading of the directory.
            b.rescan = false;
            rescan();
        }
        draw_list();
        con_textattr(ATTR_PANEL);
        con_gotoxy(53, 14);
        con_printf("%s ", b.chosen.c_str());
        con_gotoxy(53 + static_cast<int>(b.chosen.size()), 14);
        const Key k = read_key();
        if (k.code == key::TAB) {
            b.list_focus = !b.list_focus;
        } else if (k.code == key::BACKSPACE) {
            // Handled before the focus is looked at, so Backspace shortens the name field even
            // while the list has the focus.
            if (!b.chosen.empty()) b.chosen.pop_back();
        } else if (k.code == key::ESC) {
            return false;
        } else if (b.list_focus) {
            if (list_key(k)) return true;
        } else if (key::is_enter(k.code)) {
            // A typed name is joined to the browse directory, so both ways out of browse leave a
            // full path in chosen.
            b.chosen = g_load->browse_directory + "\\" + b.chosen;
            return true;
        } else if (!k.extended() && static_cast<int>(b.chosen.size()) < NAME_FIELD_MAX) {
            b.chosen.push_back(static_cast<char>(k.code));
        }
    }
}

enum class Format { binary, intel, motorola };

// B, I or M; false on Esc.
bool read_format(Format& format) {
    for (;;) {
        const Key k = read_key();
        if (k.extended()) continue;
        switch (std::toupper(k.code)) {
        case 'B': format = Format::binary; return true;
        case 'I': format = Format::intel; return true;
        case 'M': format = Format::motorola; return true;
        case key::ESC: return false;
        default: break;
        }
    }
}

void show_failure() {
    char text[48];
    switch (g_load_result.error) {
    case LoadError::cannot_open_file: std::snprintf(text, sizeof text, "File open error !"); break;
    case LoadError::cannot_open_backing: std::snprintf(text, sizeof text, "%s open error !", BACKING_FILE); break;
    case LoadError::backing_write_failed: std::snprintf(text, sizeof text, "%s write error !", BACKING_FILE); break;
    case LoadError::nothing_to_load: std::snprintf(text, sizeof text, "No data for the buffer !"); break;
    case LoadError::bad_record: std::snprintf(text, sizeof text, "Bad record in line %ld !", g_load_result.line); break;
    case LoadError::none: text[0] = 0; break;
    }
    con_textattr(ATTR_PANEL);
    con_write_at(42, 17, "          ");   // "Loading..." is over
    con_textattr(ATTR_ERROR);
    con_write_at(42, 18, text);
    beep3();
}

// One load; yes when the operator leaves the load screen.
Leave one_load() {
    Browser& b = *g_browser;
    con_textattr(ATTR_PANEL);
    clear_frame(12, 40, 22, 79);
    con_write_at(42, 14, "File name: ");
    // The name field still holds the full path of the previous load. The new scan also shows files
    // that have appeared since then.
    b.chosen.clear();
    b.rescan = true;
    b.list_focus = false;
    if (!browse()) return Leave::yes;

    con_textattr(ATTR_PANEL);
    // The panel shows only the part after the last backslash; chosen keeps the full path for the
    // reader.
    const size_t slash = b.chosen.rfind('\\');
    con_gotoxy(53, 14);
    con_printf("%s ", b.chosen.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    con_write_at(42, 15, "<B>in,<I>ntel HEX,<M>otorola S HEX : ");
    Format format = Format::binary;
    if (!read_format(format)) return Leave::yes;

    con_gotoxy(42, 16);
    con_printf("Load address(%05X) : ", static_cast<unsigned>(g_buffer.start_address & 0xFFFF));
    FieldRecord field;
    field.capacity = 6;
    if (field_input(field) == -1) return Leave::yes;
    // Empty input takes the buffer's start address. The prompt shows that address in hexadecimal,
    // but typed digits are read as decimal: 100 means 0x64. Only the binary reader uses the
    // result, since the records carry their own addresses.
    const uint32_t address = field.length == 0 ? g_buffer.start_address : decimal_address(field.text);

    con_textattr(ATTR_BUSY);
    con_write_at(42, 17, "Loading...");
    // Puts the message on the screen first, because the reader runs to its end before anything
    // else is drawn.
    con_present();
    int32_t end = -1;
    switch (format) {
    case Format::binary: end = load_binary(b.chosen.c_str(), address); break;
    case Format::intel: end = load_intel_hex(b.chosen.c_str(), address); break;
    case Format::motorola: end = load_motorola_s(b.chosen.c_str(), address); break;
    }
    // The error decides, not the returned address: a bad record returns 0, which is also the
    // correct end address of a single byte loaded at address 0.
    if (g_load_result.error == LoadError::none) {
        con_textattr(ATTR_PANEL);
        con_write_at(42, 17, "Loaded... ");
        stdout_putch(key::BELL);
        con_gotoxy(42, 18);
        con_printf("Ok !   END ADDR. : %05X", static_cast<unsigned>(end & 0xFFFF));
    } else {
        show_failure();
    }
    con_textattr(ATTR_PANEL);
    const Key k = continue_footer(FooterEnd::text);
    // An extended key leaves as Enter does; any other key starts the next load.
    return k.extended() || key::is_enter(k.code) ? Leave::yes : Leave::no;
}
}  // namespace

void load_screen() {
    // Has to come before the first scan, since each path is built by appending a backslash to the
    // directory.
    normalise_browse_directory();
    con_textattr(ATTR_SCREEN);
    clear_region(0, 0, 24, 39);
    con_textattr(ATTR_PANEL);
    clear_frame(0, 0, 22, 39);
    // The box for the 13 rows of drive letters that rescan writes in two columns.
    clear_frame(2, 1, 16, 7);
    con_textattr(ATTR_STATUS);
    con_write_at(42, 12, "  LOAD :");
    while (one_load() == Leave::no) {
    }
    panels_double_line(false);
}
