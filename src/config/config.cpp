/*
 * Turns the environment into one checked Config, then derives paths, drive mounts, the card's lock
 * and the usage text. config_read fills a local record and stops at the first value it refuses, so
 * the caller's record changes only when every setting was taken. The derived folders build on one
 * another: config_data_home serves config_chip_path and config_drive_folder, and
 * config_mount_drives asks the latter for each letter. The usage table and the lookups in
 * config_read are separate, so a new variable has to be entered in both.
 */
#include "config/config.h"

#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "platform/dos/dos.h"
#include "platform/process/user.h"

// config_usage_lines prints the entries in this order. The defaults quoted in the descriptions are
// plain text that repeats the values in Config and the fallbacks below, so a changed default must
// be changed here too.
const ConfigVariable CONFIG_VARIABLES[] = {
    {"BPROM_CARD", "sim|ports|none", "the programmer card: simulated (default), real I/O\nports, or none"},
    {"BPROM_SPEED", "real|fast", "real time (default) or virtual time (fast; not with\nports)"},
    {"BPROM_PORT_LOG", "FILE", "append every port access to FILE"},
    {"BPROM_LOG", "FILE", "the production log of the commands that touch the\ncard, when --log is not given"},
    {"BPROM_SERIAL", "TEXT", "the chip's serial, when --serial is not given"},
    {"BPROM_SIM_DIP", "HEX", "DIP-switch base of the simulated card (default 2E0)"},
    {"BPROM_SIM_CHIP", "FILE|none",
     "chip file of the simulated PROM; none: an empty\nsocket (default $XDG_DATA_HOME/bprom/socket.chip)"},
    {"BPROM_SIM_TYPE", "NAME",
     "the chip in the simulated socket: MH74S571 (default)\nor MH74S287; its chip file holds its words"},
    {"BPROM_SIM_FAULTS", "LIST",
     "faults planted in the simulated PROM (not with\nports), comma-separated: weak=ADDR.BIT@VOLTS,\n"
     "flaky=Dk@P, stuck=Ak@L, stuck=Dk@L,\nslow=ADDR.BIT@N, late=N@MS"},
    {"BPROM_SIM_SEED", "NUMBER", "seed of the flaky lines' pseudo-random reads\n(default 1)"},
    {"BPROM_LOCK_DIR", "DIR", "folder of the cards' lock files, shared by every\nuser (default /run/lock)"},
    {"BPROM_DRIVE_C", "DIR", "folder of drive C: (default $XDG_DATA_HOME/bprom/C)"},
    {"BPROM_DRIVE_<X>", "DIR", "folder of drive X: (Z: is / unless set)"},
    {"BPROM_FAR_LIMIT", "BYTES", "cap on far memory; 0 makes the buffer file-backed"},
    {"COMSPEC, SHELL", nullptr, "the command interpreter of the DOS shell"},
    {"ESCDELAY", "MS", "how long a lone Esc waits for a following key\n(default 25)"},
    {"NO_COLOR", "ANY", "set and not empty: bprom map draws in plain\ncharacters"},
};
const size_t CONFIG_VARIABLE_COUNT = sizeof CONFIG_VARIABLES / sizeof CONFIG_VARIABLES[0];

namespace {
// The longest lone Esc delay taken; a longer one is cut to it.
constexpr long ESC_DELAY_MAX_MS = 10000;

// The value of a variable, "" when it is not set.
std::string value_of(const Environment& env, const char* name) {
    const char* v = env(name);
    return v ? v : "";
}

// The DIP switch offers the sixteen card bases 200, 210, ... 2F0.
bool parse_dip(const std::string& text, uint16_t& dip) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // "2E0" is read as 0x2E0, a multiple of 16 within the range, and taken; "2E5" fails the
    // remainder test and "300" the upper bound. A number too large for strtoul comes back as its
    // maximum and fails the bound as well.
    if (text.empty() || *end || v < 0x200 || v > 0x2F0 || v % 16) return false;
    dip = static_cast<uint16_t>(v);
    return true;
}

// A decimal number as strtoll reads one, all of the text, not negative. Too large a number
// stands at the largest there is.
bool parse_count(const std::string& text, long long& out) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // All of the text must be used up: "25ms" stops at the m and is refused. out is written only
    // on success.
    if (text.empty() || end == text.c_str() || *end || v < 0) return false;
    out = v;
    return true;
}

// A seed: all of the text decimal digits, 0 to 2^64 - 1.
bool parse_seed(const std::string& text, uint64_t& out) {
    // The largest seed has 20 digits, so a longer text is refused even when its extra digits are
    // leading zeros.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto d = static_cast<uint64_t>(ch - '0');
        // Tested before the multiplication, which would wrap silently. With v at
        // 1844674407370955161 a last digit of 5 still fits and gives 2^64 - 1, while 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// One word a variable may hold and the setting it stands for.
template <class T>
struct Choice {
    const char* text;
    T value;
};

// One of a variable's words; unset keeps out as it is. The refusal names every word.
template <class T, size_t N>
bool read_choice(const Environment& env, const char* name, const Choice<T> (&choices)[N], T& out,
                 std::string& error) {
    const std::string v = value_of(env, name);
    if (v.empty()) return true;
    for (const Choice<T>& c : choices)
        if (v == c.text) {
            out = c.value;
            return true;
        }
    error = std::string(name) + " must be ";
    // The separators follow the position in the list: three words give "sim, ports or none", two
    // give "real or fast".
    for (size_t i = 0; i < N; ++i) error += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + choices[i].text;
    return false;
}

constexpr Choice<CardKind> CARDS[] = {{"sim", CardKind::sim}, {"ports", CardKind::ports}, {"none", CardKind::none}};
constexpr Choice<ClockMode> SPEEDS[] = {{"real", ClockMode::real}, {"fast", ClockMode::fast}};
}  // namespace

bool config_read(const Environment& env, Config& out, std::string& error) {
    // Starts with the defaults of Config; the helpers write their result only on success, so an
    // unset variable leaves its default standing.
    Config c;
    // The card is read first because the checks of speed, chip type and planted faults below
    // depend on it.
    if (!read_choice(env, "BPROM_CARD", CARDS, c.card, error)) return false;
    if (!read_choice(env, "BPROM_SPEED", SPEEDS, c.speed, error)) return false;
    if (c.card == CardKind::ports && c.speed == ClockMode::fast) {
        error = "BPROM_SPEED=fast cannot be used with BPROM_CARD=ports: real hardware runs in real time";
        return false;
    }
    c.port_log = value_of(env, "BPROM_PORT_LOG");
    c.production_log = value_of(env, "BPROM_LOG");
    c.serial = value_of(env, "BPROM_SERIAL");
    // The variable's name is passed along for the message. An unset serial skips the check, since
    // having none is allowed.
    if (!c.serial.empty() && !cli_serial_check(c.serial, "BPROM_SERIAL", error)) return false;
    c.no_color = !value_of(env, "NO_COLOR").empty();
    if (const std::string dip = value_of(env, "BPROM_SIM_DIP"); !dip.empty() && !parse_dip(dip, c.sim_dip)) {
        error = "BPROM_SIM_DIP must be one of the card bases 200, 210, ... 2F0 (hexadecimal)";
        return false;
    }
    c.sim_chip = value_of(env, "BPROM_SIM_CHIP");
    // The word none becomes a flag and the path is cleared, so config_chip_path then returns the
    // default path as if nothing had been set. Code that cares about an empty socket must look at
    // sim_empty_socket. A file really called none can be given as ./none.
    if (c.sim_chip == "none") {
        c.sim_empty_socket = true;
        c.sim_chip.clear();
    }
    // Kept as text: only its use together with the real card is refused here, not an unknown name.
    c.sim_type = value_of(env, "BPROM_SIM_TYPE");
    if (!c.sim_type.empty() && c.card == CardKind::ports) {
        error = "BPROM_SIM_TYPE cannot be used with BPROM_CARD=ports: it names the chip in the simulated socket";
        return false;
    }
    c.sim_faults = value_of(env, "BPROM_SIM_FAULTS");
    if (!c.sim_faults.empty() && c.card == CardKind::ports) {
        error = "BPROM_SIM_FAULTS cannot be used with BPROM_CARD=ports: faults are planted in the simulated PROM";
        return false;
    }
    if (const std::string seed = value_of(env, "BPROM_SIM_SEED"); !seed.empty() && !parse_seed(seed, c.sim_seed)) {
        error = "BPROM_SIM_SEED must be a whole number from 0 to 18446744073709551615";
        return false;
    }
    if (const std::string dir = value_of(env, "BPROM_LOCK_DIR"); !dir.empty()) {
        // The lock's name must not move with the current directory, which the program changes.
        if (dir[0] != '/') {
            error = "BPROM_LOCK_DIR must be an absolute path";
            return false;
        }
        c.lock_dir = dir;
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        c.drives[letter - 'A'] = value_of(env, (std::string("BPROM_DRIVE_") + letter).c_str());
    // Emptiness, not the number, decides whether the limit is set: 0 is a real limit, while an
    // unset variable leaves far_limit at -1, no cap.
    if (const std::string limit = value_of(env, "BPROM_FAR_LIMIT"); !limit.empty()) {
        long long n = 0;
        if (!parse_count(limit, n)) {
            error = "BPROM_FAR_LIMIT must be a number of bytes (0 or more)";
            return false;
        }
        c.far_limit = n;
    }
    if (const std::string delay = value_of(env, "ESCDELAY"); !delay.empty()) {
        long long ms = 0;
        if (!parse_count(delay, ms)) {
            error = "ESCDELAY must be a number of milliseconds (0 or more)";
            return false;
        }
        // Cut before the conversion, because parse_count can return values that do not fit an int;
        // 60000 becomes 10000.
        c.esc_delay_ms = static_cast<int>(ms > ESC_DELAY_MAX_MS ? ESC_DELAY_MAX_MS : ms);
    }
    c.interpreter = value_of(env, "COMSPEC");
    if (c.interpreter.empty()) c.interpreter = value_of(env, "SHELL");
    // The assignments above have overwritten the record's default with an empty text, so it is put
    // back here.
    if (c.interpreter.empty()) c.interpreter = INTERPRETER_DEFAULT;
    c.search_path = value_of(env, "PATH");
    c.term = value_of(env, "TERM");
    c.xdg_data_home = value_of(env, "XDG_DATA_HOME");
    c.home = value_of(env, "HOME");
    // As sudo set them: an empty one is set, and refused where it is used.
    if (const char* v = env("SUDO_UID")) c.sudo.uid = v;
    if (const char* v = env("SUDO_GID")) c.sudo.gid = v;
    // The only write to out, reached after every check has passed.
    out = c;
    return true;
}

std::string config_data_home(const Config& config) {
    if (!config.xdg_data_home.empty() && config.xdg_data_home[0] == '/') return config.xdg_data_home + "/bprom";
    std::string home = config.home;
    // A relative HOME is treated like a missing one, so the data folder never depends on the
    // current directory.
    if (home.empty() || home[0] != '/') home = user_home_folder();
    return home.empty() ? "" : home + "/.local/share/bprom";
}

std::string config_chip_path(const Config& config) {
    if (!config.sim_chip.empty()) return config.sim_chip;
    const std::string data = config_data_home(config);
    // Without a known home the chip file falls back to /tmp/bprom, whereas drive C: is then left
    // without a folder.
    return (data.empty() ? std::string("/tmp/bprom") : data) + "/socket.chip";
}

std::string config_drive_folder(const Config& config, char letter) {
    // Only capital letters are known; the test also keeps the index into drives within its 26
    // entries.
    if (letter < 'A' || letter > 'Z') return "";
    // A folder set by the user comes before the built-in ones, so even Z: can be moved away from
    // the root.
    if (!config.drives[letter - 'A'].empty()) return config.drives[letter - 'A'];
    if (letter == 'Z') return "/";
    if (letter != 'C') return "";
    const std::string data = config_data_home(config);
    return data.empty() ? "" : data + "/C";
}

void config_mount_drives(const Config& config) {
    // Emptied first, so that a letter without a folder in this configuration does not keep one
    // from an earlier call.
    dos_unmount_all();
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (const std::string folder = config_drive_folder(config, letter); !folder.empty()) dos_mount(letter, folder);
}

CardLockSetup config_card_lock(const Config& config, const FileIdentity* chip) {
    CardLockSetup setup;
    setup.folder = config.lock_dir;
    // The real card needs no chip identity, so chip is ignored for it. Without a card, or with a
    // null chip on the simulated one, only the folder is filled in.
    if (config.card == CardKind::ports) {
        setup.per_base = true;
    } else if (config.card == CardKind::sim && chip) {
        // Device 2049 and inode 131 give bprom-sim-2049-131.lock. The path appears only in
        // card_name, for people to read, since two paths may lead to one file.
        setup.file_name = "bprom-sim-" + std::to_string(chip->device) + "-" + std::to_string(chip->inode) + ".lock";
        setup.card_name = "the simulated card of chip file " + config_chip_path(config);
    }
    return setup;
}

std::string config_usage_lines() {
    std::string text;
    for (size_t i = 0; i < CONFIG_VARIABLE_COUNT; ++i) {
        const ConfigVariable& v = CONFIG_VARIABLES[i];
        std::string left = v.names;
        // BPROM_LOG is shown as "BPROM_LOG=FILE"; an entry with a null value, such as "COMSPEC,
        // SHELL", shows its names alone.
        if (v.value) left += std::string("=") + v.value;
        text += usage_table_line(left, v.description);
    }
    return text;
}
