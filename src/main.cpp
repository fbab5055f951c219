// Reads the configuration from the environment once, puts it in force, then runs the main
// program (no arguments) or a command of the command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main_program.h"
#include "card/card_lock.h"
#include "cli/cli.h"
#include "config/config.h"
#include "platform/console/console.h"
#include "platform/console/console_terminal.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/pc/clock.h"
#include "platform/pc/port_log.h"
#include "platform/pc/ports.h"
#include "platform/pc/ports_real.h"
#include "platform/pc/realtime.h"
#include "platform/process/privilege.h"
#include "platform/process/program_exit.h"
#include "platform/process/signals.h"
#include "platform/process/streams.h"
#include "sim/sim_pc.h"

namespace {
[[noreturn]] void fail(const std::string& line, int code) {
    std::fprintf(stderr, "bprom: %s\n", line.c_str());
    std::exit(code);
}

// The environment, read here and nowhere else, with the chip model in the simulated socket
// and the faults planted in it (read here because the configuration cannot know the
// simulation); a value that cannot be used ends the program before anything starts, whatever
// is to run.
Config configuration_from_environment(SimFaults& faults) {
    Config config;
    std::string error;
    if (!config_read([](const char* name) { return static_cast<const char*>(std::getenv(name)); }, config, error))
        fail(error, 2);
    if (config.sim_type.empty()) config.sim_type = SIM_DEFAULT_TYPE;
    const SimChipModel* model = sim_chip_model(config.sim_type);
    if (!model) fail(sim_chip_type_refusal(config.sim_type), 2);
    if (!sim_faults_parse(config.sim_faults, *model, faults, error)) fail(error, 2);
    return config;
}

// How each face of the program ends when its card cannot be set up: the interactive program
// with 1 for everything, the command line with its own codes for the ports and for files.
struct SetupFailure {
    int no_permission;   // the ports refused, or root's rights could not be given up
    int file;            // the chip file or the port log cannot be used
};
constexpr SetupFailure INTERACTIVE_FAILURE = {1, 1};
constexpr SetupFailure COMMAND_FAILURE = {CLI_HARDWARE, CLI_USAGE};

// The card's lock for the configuration, taken later where the card is first touched; the
// simulated chip is read afresh from its file each time it is taken, as another program may
// have programmed it meanwhile.
void install_card_lock(const Config& config, SimPc* sim) {
    FileIdentity chip;
    const bool has_chip = sim && sim->chip_identity(chip.device, chip.inode);
    CardLockSetup setup = config_card_lock(config, has_chip ? &chip : nullptr);
    if (has_chip) setup.taken = [sim](std::string& error) { return sim->reload_chip(error); };
    card_lock_setup(setup);
}

// The port bus of the configuration (no card at all when with_card is false: a command that
// only reads a file takes no port and makes no simulated chip). The ports, and real-time
// scheduling for the device runs, are the only things taken with root's or the capabilities'
// power: the privilege goes right after, so the chip file, the port log and every later file
// are opened as the user (whose home the data folder then is).
void install_card_backend(Config& config, const SimFaults& faults, bool with_card, SetupFailure codes) {
    std::string error;
    PortBackend* ports = nullptr;
    if (with_card && config.card == CardKind::ports) {
        ports = ports_real_open(error);
        if (!ports) fail(error, codes.no_permission);
        // The pulse train's waits bound how long /CE stays low on a real chip: real-time
        // scheduling, taken while the privileges last, lets them sleep; without it they spin.
        std::string why_not;
        if (!realtime_prepare(why_not)) std::fprintf(stderr, "bprom: %s\n", why_not.c_str());
    }
    if (!privilege_drop(config.sudo, config.home, error)) fail(error, codes.no_permission);
    if (!with_card) {
        port_bus_install(nullptr);
        return;
    }
    SimPc* simulated = nullptr;
    if (config.card == CardKind::none) {
        port_bus_install(nullptr);
    } else if (config.card == CardKind::ports) {
        port_bus_install(ports);
    } else {
        SimOptions options;
        options.dip = config.sim_dip;
        options.empty_socket = config.sim_empty_socket;
        if (!options.empty_socket) options.chip_path = config_chip_path(config);
        options.faults = faults;
        options.seed = config.sim_seed;
        options.chip_type = config.sim_type;
        // The default chip file lies in the program's own data folder, made on first use; a
        // chip file that someone named is never given a folder it did not have.
        options.make_chip_folder = config.sim_chip.empty();
        static std::unique_ptr<SimPc> sim;
        sim = SimPc::create(options, error);
        if (!sim) fail(error, codes.file);
        port_bus_install(sim.get());
        simulated = sim.get();
    }
    if (!config.port_log.empty() && !port_log_open(config.port_log, error)) fail(error, codes.file);
    install_card_lock(config, simulated);
}

// Puts the configuration in force below the screens: the signals (first, so that a file-size
// limit cannot kill the making of the chip file), the clock, the card, far memory, the
// drives and the current directory, the interpreter. Both faces of the program, the screens
// and a command, start from here.
void apply_configuration(Config& config, const SimFaults& faults, bool with_card, SetupFailure codes) {
    signals_install();
    clock_init(config.speed);
    install_card_backend(config, faults, with_card, codes);
    far_set_limit(config.far_limit);
    config_mount_drives(config);
    dos_init();
    interpreter_set_program(config.interpreter);
    interpreter_set_search_path(config.search_path);
}
}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: a closed standard stream's number would go to it.
    streams_open_closed();
    if (argc > 1) {
        // Before the usage, --help and --version are written: past a file-size limit their
        // write fails as any output's does, instead of SIGXFSZ killing the program.
        signals_install();
        signals_take_broken_pipe();
        CliStreams io;
        io.err_is_terminal = stream_is_terminal(stderr);
        io.in_closed = stream_was_closed(0);
        io.out_closed = stream_was_closed(1);
        CliRequest request;
        int code = 0;
        if (!cli_start(std::vector<std::string>(argv + 1, argv + argc), io, request, code, config_usage_lines()))
            return code;
        SimFaults faults;
        Config config = configuration_from_environment(faults);
        if (request.log.empty() && cli_uses_card(request)) request.log = config.production_log;
        if (request.serial.empty() && cli_uses_card(request)) request.serial = config.serial;
        io.out_colour = stream_is_terminal(stdout) && !config.no_color;
        apply_configuration(config, faults, cli_uses_card(request), COMMAND_FAILURE);
        program_exit(cli_execute(request, io));
    }
    SimFaults faults;
    Config config = configuration_from_environment(faults);
    apply_configuration(config, faults, true, INTERACTIVE_FAILURE);
    signals_take_every_end();   // the terminal given back whatever signal ends the screens
    clock_operator_pauses(true);   // messages stay up for their time even in virtual time
    clock_set_idle_hook(con_idle, con_present);
    ConsoleBackend* console = make_terminal_console(config.term, config.esc_delay_ms);
    if (!console) return 1;
    console_install(console);
    int code = main_program();
    program_exit(code);
}
