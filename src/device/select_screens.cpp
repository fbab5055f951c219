// The manufacturer and type selection screens (main menu keys M and T).
#include <cstdint>
#include <cstdlib>

#include "device/select_screens.h"
#include "device/device_library.h"
#include "device/device_panel.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "ui/frames.h"
#include "ui/keyboard.h"

namespace {
constexpr int ENTRY_MAX_DIGITS = 9;
constexpr int LIST_ROWS = 9;   // rows 13 to 21; rows 22 and 23 hold the fixed lines

// One screen of the pair: its title, its list and what a valid number does.
struct SelectList {
    const char* title;
    int count;
    const char* (*name)(int i);
    void (*apply)(int16_t n);
};

const char* manufacturer_name(int i) { return g_device.library[static_cast<size_t>(i)].name; }
const char* type_name(int i) { return selected_manufacturer().types[i].name; }

void apply_manufacturer(int16_t n) {
    const int16_t types = g_device.library[static_cast<size_t>(n)].type_count;
    selection_set(n, g_device.type_index >= types ? int16_t{0} : g_device.type_index);
    device_apply();
}

void apply_type(int16_t n) {
    selection_set(g_device.manufacturer_index, n);
    device_apply();
}

void select_screen(const SelectList& list) {
    operation_panel(list.title, 46);
    // The library's lists fit the nine rows; a longer one would show its first nine
    // entries, and the others could still be chosen by number.
    for (int i = 0; i < list.count && i < LIST_ROWS; ++i) {
        con_gotoxy(42, 13 + i);
        con_printf("%d.%s", i, list.name(i));
    }
    con_write_at(42, 22, "<CR> back to main menu.");
    con_write_at(42, 23, "SELECT NUMBER ?");

    char entry[ENTRY_MAX_DIGITS + 1] = {};
    int digits = 0;
    for (;;) {
        con_gotoxy(57, 23);
        con_printf("%s ", entry);
        con_gotoxy(57 + digits, 23);
        const Key k = read_key();
        const int c = k.code;
        if (k.extended()) {
            continue;
        } else if (c == key::BACKSPACE) {
            if (digits > 0) entry[--digits] = 0;
        } else if (key::is_enter(c)) {
            if (digits == 0) continue;
            const long n = std::strtol(entry, nullptr, 10);   // at most nine digits: fits
            if (n >= 0 && n < list.count) {
                list.apply(static_cast<int16_t>(n));
                return;
            }
        } else if (c == key::ESC) {
            return;
        } else if (c >= '0' && c <= '9') {
            if (digits < ENTRY_MAX_DIGITS) {   // a tenth digit is ignored
                entry[digits++] = static_cast<char>(c);
                entry[digits] = 0;
            }
        }
    }
}
}  // namespace

void mfr_select_screen() {
    select_screen({"  MFR SELECT:", static_cast<int>(g_device.library.size()), manufacturer_name, apply_manufacturer});
}

void type_select_screen() {
    select_screen({"  TYPE SELECT:", selected_manufacturer().type_count, type_name, apply_type});
}
