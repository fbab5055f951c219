#include "app/main_program.h"
#include "card/io_base_screen.h"
#include "device/device_panel.h"
#include "device/select_screens.h"

#include <cctype>

#include "app/settings.h"
#include "buffer/data_buffer.h"
#include "buffer/load_screen.h"
#include "buffer/save_screen.h"
#include "card/card_detect.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/socket.h"
#include "edit/monitor.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/dos.h"
#include "platform/dos/interpreter.h"
#include "platform/process/program_exit.h"
#include "ui/colours.h"
#include "ui/keyboard.h"
#include "ui/panels.h"

constinit ScreenState<AppState> g_app;

namespace {
// Entry i is drawn at row 4 + i, and each is 39 characters wide to fill the left panel. The
// drawing loop counts to a literal 19, so a new entry needs that bound changed and would run into
// the buffer size line at row 23.
const char* const MENU_LINES[] = {
    "-------------  Main Menu  -------------",  // row 4
    "1. DOS SHELL                           ",
    "2. Load BIN or HEX file to buffer      ",
    "3. Save buffer to disk                 ",
    "4. Edit buffer                         ",
    "5. Change I/O base address             ",
    "                                       ",
    "7. Display buffer                      ",
    "M. Mfr. select                         ",
    "T. Type select                         ",
    "                                       ",
    "                                       ",
    "R. Read                                ",
    "P. Program                             ",
    "V. Verify                              ",
    "                                       ",
    "                                       ",
    "Q. Quit                                ",
    "---------------------------------------",  // row 22
};

void start_up() {
    g_app->start_directory = dos_getcwd();
    load_set_browse_directory(g_app->start_directory);
    settings_read();
    g_app->reinit_pending = true;
}

void menu_prompt() {
    con_textattr(ATTR_STATUS);
    clear_region(24, 0, 24, 38);
    con_write_at(1, 25, "Select function ? ");
}

// One key of the main menu, upper-cased; extended keys are consumed and skipped.
int read_menu_key() {
    for (;;) {
        const Key k = read_key();
        if (!k.extended()) return std::toupper(k.code);
    }
}

void dispatch(int choice) {
    switch (choice) {
    case '1': dos_shell(); g_app->redraw_pending = true; break;
    case '2': load_screen(); g_app->redraw_pending = true; break;
    case '3': save_screen(); break;
    case '4':
    case '7': command_monitor(); g_app->redraw_pending = true; break;
    case '5': io_base_screen(); g_app->reinit_pending = g_app->redraw_pending = true; break;
    case 'M': mfr_select_screen(); g_app->reinit_pending = g_app->redraw_pending = true; break;
    case 'T': type_select_screen(); g_app->reinit_pending = g_app->redraw_pending = true; break;
    case 'R': device_read(); break;
    case 'P': device_program(); break;
    case 'V': device_verify(); break;
    case key::CR:
    case key::LF: g_app->redraw_pending = true; break;
    default: break;
    }
}
}  // namespace

// May not return, as the error screen of the card check can end the program.
void main_reinitialise() {
    card_startup_check();
    dac_zero();
    card_write(REG_STATUS, 0, STATUS_NONE);
    // selected_type corrects the selection first; the buffer only takes the size.
    buffer_resize(static_cast<uint32_t>(selected_type().word_count));
}

void main_full_redraw() {
    con_textattr(ATTR_SCREEN);
    clear_region(0, 0, 24, 79);
    con_write_at(1, 1, "Universal   Programmer");
    con_write_at(1, 2, "MODEL: PC Based");
    con_write_at(1, 3, "BPROM section V1.00");
    con_textattr(ATTR_STATUS);
    clear_region(0, 40, 8, 79);
    device_apply();
    socket_power(selected_type(), 0);
    con_textattr(ATTR_STATUS);
    clear_frame(3, 40, 9, 79);
    con_write_at(42, 5, "             TARGET ZONE");
    con_gotoxy(42, 6);
    con_printf("Buffer start addr.: %05lX (BYTE WIDE)", static_cast<unsigned long>(g_buffer.start_address));
    con_gotoxy(42, 7);
    con_printf("       end   addr.: %05lX", static_cast<unsigned long>(g_buffer.end_address));
    con_gotoxy(42, 8);
    con_printf("       Check Sum  :  %04X", static_cast<unsigned>(g_buffer.checksum));
    con_gotoxy(42, 9);
    con_printf("Device start addr.: %05lX", static_cast<unsigned long>(g_buffer.device_start_address));
    clear_frame(6, 69, 9, 79);
    con_write_at(72, 8, "COUNTER");
    counter_show(0);
    con_textattr(ATTR_PANEL);
    clear_region(3, 0, 23, 38);
    for (int i = 0; i < 19; ++i) con_write_at(1, 4 + i, MENU_LINES[i]);
    con_gotoxy(1, 23);
    con_printf("Buffer size      : %ld bytes", static_cast<long>(g_buffer.size));
    con_gotoxy(1, 24);
    con_printf("Buffer structure : %s", BACKING_FILE);
}

void dos_shell() {
    con_textattr(ATTR_DOS);
    clear_region(0, 0, 24, 79);
    stdout_write("Type EXIT to return to Programmer menu\n");
    run_interpreter("");
}

void main_quit() {
    // Said once the terminal is back: a line on the screen would be cleared with it.
    if (const std::string why = settings_write(); !why.empty()) program_exit_note(why);
    con_textattr(ATTR_DOS);
    clear_region(0, 0, 24, 79);
    dos_chdir(g_app->start_directory);
}

int main_program() {
    start_up();
    main_reinitialise();
    g_app->reinit_pending = false;
    main_full_redraw();
    for (;;) {
        menu_prompt();
        const int choice = read_menu_key();
        dispatch(choice);
        card_write(REG_STATUS, 0, STATUS_NONE);
        if (choice == 'Q') {
            main_quit();
            return 0;
        }
        con_textattr(ATTR_SCREEN);
        clear_region(10, 40, 23, 79);
        if (g_app->reinit_pending) {
            g_app->reinit_pending = false;
            main_reinitialise();
        }
        if (g_app->redraw_pending) {
            g_app->redraw_pending = false;
            main_full_redraw();
        }
    }
}
