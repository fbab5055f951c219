// Picks the backends from the environment, then runs the main program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/main_program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/farmem.h"
#include "platform/port_log.h"
#include "platform/ports.h"
#include "platform/ports_real.h"
#include "platform/privilege.h"
#include "platform/realtime.h"
#include "platform/program_exit.h"
#include "platform/signals.h"
#include "sim/sim_pc.h"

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

namespace {
[[noreturn]] void fail(const std::string& line, int code = 1) {
    std::fprintf(stderr, "bprom: %s\n", line.c_str());
    std::exit(code);
}

std::string default_chip_path() {
    const std::string data = dos_data_home();
    return (data.empty() ? std::string("/tmp/bprom") : data) + "/socket.chip";
}

// The DIP switch offers the sixteen card bases 200, 210, ... 2F0.
bool parse_dip(const char* text, uint16_t& dip) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (!*text || *end || v < 0x200 || v > 0x2F0 || v % 16) return false;
    dip = static_cast<uint16_t>(v);
    return true;
}

// Picks the port bus from BPROM_CARD before the screen starts; a refusal is one plain line
// on standard error and a non-zero exit. The ports are the only thing taken with root's
// or CAP_SYS_RAWIO's power: the privilege goes right after, so the chip file, the port log
// and every later file are opened as the user.
void install_card_backend(bool fast) {
    const char* card = std::getenv("BPROM_CARD");
    const std::string kind = card && *card ? card : "sim";
    if (kind != "none" && kind != "ports" && kind != "sim") fail("BPROM_CARD must be sim, ports or none", 2);
    std::string error;
    PortBackend* ports = nullptr;
    if (kind == "ports") {
        if (fast) fail("BPROM_SPEED=fast cannot be used with BPROM_CARD=ports: real hardware runs in real time", 2);
        ports = ports_real_open(error);
        if (!ports) fail(error);
        // The pulse train's waits bound how long /CE stays low on a real chip: real-time
        // scheduling, taken while the privileges last, lets them sleep; without it they spin.
        std::string why_not;
        if (!realtime_prepare(why_not)) std::fprintf(stderr, "bprom: %s\n", why_not.c_str());
    }
    if (!privilege_drop(error)) fail(error);

    if (kind == "none") {
        port_bus_install(nullptr);
    } else if (kind == "ports") {
        port_bus_install(ports);
    } else {
        SimOptions options;
        if (const char* dip = std::getenv("BPROM_SIM_DIP"); dip && *dip && !parse_dip(dip, options.dip))
            fail("BPROM_SIM_DIP must be one of the card bases 200, 210, ... 2F0 (hexadecimal)", 2);
        const char* chip = std::getenv("BPROM_SIM_CHIP");
        if (chip && std::strcmp(chip, "none") == 0)
            options.empty_socket = true;
        else
            options.chip_path = chip && *chip ? chip : default_chip_path();
        static std::unique_ptr<SimPc> sim;
        sim = SimPc::create(options, error);
        if (!sim) fail(error);
        port_bus_install(sim.get());
    }
    if (const char* log = std::getenv("BPROM_PORT_LOG"); log && *log)
        if (!port_log_open(log, error)) fail(error);
}
}  // namespace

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
    const bool fast = speed && std::strcmp(speed, "fast") == 0;
    clock_init(fast ? ClockMode::fast : ClockMode::real);
    clock_operator_pauses(true);   // messages stay up for their time even in virtual time
    install_card_backend(fast);
    far_init();
    dos_init();
    signals_install();
    ConsoleBackend* console = make_terminal_console();
    if (!console) return 1;
    console_install(console);
    int code = main_program();
    program_exit(code);
}
