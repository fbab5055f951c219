// The program's configuration: every setting it takes from the environment, read once at
// start into one record and handed to the layers that need it. It knows every subsystem's
// variables, so it stands above them all, beside main.cpp, which alone reads it. config_read is a pure
// function of the environment it is given; a value it cannot use is refused with one line
// that names the variable, before anything starts. An empty value counts as unset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "card/card_lock.h"
#include "platform/console/key_decoder.h"
#include "platform/dos/interpreter.h"
#include "platform/pc/clock.h"
#include "platform/process/privilege.h"

enum class CardKind { sim, ports, none };

// The folder of the cards' lock files, shared by every user of the machine.
inline constexpr const char* LOCK_DIR_DEFAULT = "/run/lock";

struct Config {
    CardKind card = CardKind::sim;                  // BPROM_CARD
    ClockMode speed = ClockMode::real;              // BPROM_SPEED
    std::string port_log;                           // BPROM_PORT_LOG; "": no log
    std::string production_log;                     // BPROM_LOG: the commands' --log by default; "": none
    std::string serial;                             // BPROM_SERIAL: the commands' --serial by default; "": none
    bool no_color = false;                          // NO_COLOR set and not empty: map in plain characters
    uint16_t sim_dip = 0x2E0;                       // BPROM_SIM_DIP
    bool sim_empty_socket = false;                  // BPROM_SIM_CHIP=none
    std::string sim_chip;                           // BPROM_SIM_CHIP; "": socket.chip in the data folder
    std::string sim_type;                           // BPROM_SIM_TYPE as given; "": the simulation's default
    std::string sim_faults;                         // BPROM_SIM_FAULTS as given; the simulation reads it
    uint64_t sim_seed = 1;                          // BPROM_SIM_SEED
    std::string lock_dir = LOCK_DIR_DEFAULT;        // BPROM_LOCK_DIR, an absolute path
    std::string drives[26];                         // BPROM_DRIVE_A .. BPROM_DRIVE_Z as given; "": not set
    int64_t far_limit = -1;                         // BPROM_FAR_LIMIT in bytes; -1: no cap
    int esc_delay_ms = ESC_DELAY_DEFAULT_MS;        // ESCDELAY
    std::string interpreter = INTERPRETER_DEFAULT;  // COMSPEC, else SHELL, else /bin/sh
    std::string search_path;                        // PATH; "": the interpreter's default
    std::string term;                               // TERM; "": not set
    std::string xdg_data_home, home;                // XDG_DATA_HOME, HOME: the data folder
    SudoCaller sudo;                                // SUDO_UID, SUDO_GID (absent when not set)
};

// The environment as a lookup: the value of a variable, or nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;

// Reads every setting from env into out. False with one line in error (no "bprom: " and no
// line end) when a value cannot be used; out is then not to be used.
bool config_read(const Environment& env, Config& out, std::string& error);

// The user's data folder of the program: $XDG_DATA_HOME/bprom when XDG_DATA_HOME is an
// absolute path, else ~/.local/share/bprom of HOME (or of the user's entry in the password
// database); "" when no home is known.
std::string config_data_home(const Config& config);
// The simulated PROM's chip file: BPROM_SIM_CHIP, else socket.chip in the data folder.
std::string config_chip_path(const Config& config);
// The folder each drive letter is mounted on: BPROM_DRIVE_<X>; else C: in the data folder
// and Z: at the root of the host; "" for the rest.
std::string config_drive_folder(const Config& config, char letter);
// Fills the drive table with those folders.
void config_mount_drives(const Config& config);

// What names a file whatever path leads to it.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
};
// The card's lock for the configuration: for the real card the lock of the I/O base in force
// (bprom-2E0.lock); for the simulated card its chip file's, named after the file's device and
// inode (bprom-sim-DEV-INO.lock, in decimal), so that every path to one chip file finds one
// lock; none without a card or with an empty simulated socket (chip: nullptr), where no other
// process can reach what this one drives. The folder is the configuration's; the hook run
// when the lock is taken is the caller's to add.
CardLockSetup config_card_lock(const Config& config, const FileIdentity* chip);

// The environment variables the program's usage lists, each with its one-line meaning.
struct ConfigVariable {
    const char* names;         // the variable, or variables read in turn ("COMSPEC, SHELL")
    const char* value;         // the form of its value ("FILE", "real|fast"), or nullptr
    const char* description;   // its meaning; a '\n' continues it on the next line
};
extern const ConfigVariable CONFIG_VARIABLES[];
extern const size_t CONFIG_VARIABLE_COUNT;
// The table as the usage text shows it, one or more lines a variable.
std::string config_usage_lines();
