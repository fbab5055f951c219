// Reads the configuration from the environment once, puts it in force, then runs the main
// program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/main_program.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/console.h"
#include "platform/console_terminal.h"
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
const char* const USAGE_HEAD =
    "Usage: bprom [--help | --version]\n"
    "Control program of the PC-based device programmer, bipolar PROM section.\n"
    "It takes no arguments; it is set up through these environment variables:\n";

std::string usage() { return USAGE_HEAD + config_usage_lines(); }

[[noreturn]] void fail(const std::string& line, int code = 1) {
    std::fprintf(stderr, "bprom: %s\n", line.c_str());
    std::exit(code);
}

// The environment, read here and nowhere else; a value that cannot be used ends the program
// before anything starts.
Config configuration_from_environment() {
    Config config;
    std::string error;
    if (!config_read([](const char* name) { return static_cast<const char*>(std::getenv(name)); }, config, error))
        fail(error, 2);
    return config;
}

// The port bus of the configuration. The ports, and real-time scheduling for the device runs,
// are the only things taken with root's or the capabilities' power: the privilege goes right
// after, so the chip file, the port log and every later file are opened as the user (whose
// home the data folder then is).
void install_card_backend(Config& config) {
    std::string error;
    PortBackend* ports = nullptr;
    if (config.card == CardKind::ports) {
        ports = ports_real_open(error);
        if (!ports) fail(error);
        // The pulse train's waits bound how long /CE stays low on a real chip: real-time
        // scheduling, taken while the privileges last, lets them sleep; without it they spin.
        std::string why_not;
        if (!realtime_prepare(why_not)) std::fprintf(stderr, "bprom: %s\n", why_not.c_str());
    }
    if (!privilege_drop(config.sudo, config.home, error)) fail(error);

    if (config.card == CardKind::none) {
        port_bus_install(nullptr);
    } else if (config.card == CardKind::ports) {
        port_bus_install(ports);
    } else {
        SimOptions options;
        options.dip = config.sim_dip;
        options.empty_socket = config.sim_empty_socket;
        if (!options.empty_socket) options.chip_path = config_chip_path(config);
        static std::unique_ptr<SimPc> sim;
        sim = SimPc::create(options, error);
        if (!sim) fail(error);
        port_bus_install(sim.get());
    }
    if (!config.port_log.empty() && !port_log_open(config.port_log, error)) fail(error);
}

// Puts the configuration in force below the screens: the signals (first, so that a file-size
// limit cannot kill the making of the chip file), the clock, the card, far memory, the
// drives and the current directory, the interpreter. Both faces of the program, the screens
// and a command, start from here.
void apply_configuration(Config& config) {
    signals_install();
    clock_init(config.speed);
    install_card_backend(config);
    far_set_limit(config.far_limit);
    config_mount_drives(config);
    dos_init();
    interpreter_set_program(config.interpreter);
    interpreter_set_search_path(config.search_path);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("bprom %s\n", BPROM_VERSION);
            return 0;
        }
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    Config config = configuration_from_environment();
    apply_configuration(config);
    clock_operator_pauses(true);   // messages stay up for their time even in virtual time
    clock_set_idle_hook(con_idle, con_present);
    ConsoleBackend* console = make_terminal_console(config.term, config.esc_delay_ms);
    if (!console) return 1;
    console_install(console);
    int code = main_program();
    program_exit(code);
}
