// Picks the backends from the environment, then runs the main program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/farmem.h"
#include "platform/program_exit.h"
#include "platform/signals.h"

namespace {
const char* const USAGE =
    "Usage: bprom [--help | --version]\n"
    "Control program of the PC-based device programmer, bipolar PROM section.\n"
    "It takes no arguments; it is set up through these environment variables:\n"
    "  BPROM_CARD=sim|ports|none  the programmer card: simulated (default), real I/O ports, or none\n"
    "  BPROM_SPEED=real|fast      real time (default) or virtual time (fast; not with ports)\n"
    "  BPROM_PORT_LOG=FILE        append every port access to FILE\n"
    "  BPROM_SIM_DIP=HEX          DIP-switch base of the simulated card (default 2E0)\n"
    "  BPROM_SIM_CHIP=FILE|none   chip file of the simulated PROM (default\n"
    "                             $XDG_DATA_HOME/bprom/socket.chip); none: empty socket\n"
    "  BPROM_DRIVE_C=DIR          folder of drive C: (default $XDG_DATA_HOME/bprom/C)\n"
    "  BPROM_DRIVE_<X>=DIR        folder of drive X: (Z: is / unless set)\n"
    "  BPROM_FAR_LIMIT=BYTES      cap on far memory; 0 makes the buffer file-backed\n"
    "  COMSPEC, SHELL             the command interpreter of the DOS shell\n"
    "  ESCDELAY=MS                how long a lone Esc waits for a following key (default 25)\n";
}  // namespace

ConsoleBackend* make_terminal_console();   // console_terminal.cpp

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("bprom %s\n", BPROM_VERSION);
            return 0;
        }
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* speed = std::getenv("BPROM_SPEED");
    clock_init(speed && std::strcmp(speed, "fast") == 0 ? ClockMode::fast : ClockMode::real);
    far_init();
    dos_init();
    signals_install();
    ConsoleBackend* console = make_terminal_console();
    if (!console) return 1;
    console_install(console);
    int code = main_program();
    program_exit(code);
}
