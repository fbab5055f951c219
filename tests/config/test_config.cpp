// The configuration: every variable read from a table of environments, the one-line
// refusals of values that cannot be used, the folders it gives the drives and the data, and
// the usage table the help text shows.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "buffer/data_buffer.h"
#include "config/config.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {
using Vars = std::map<std::string, std::string>;

Environment environment_of(const Vars& vars) {
    return [&vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// name stands in text as a whole word.
bool listed(const std::string& text, const std::string& name) {
    const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if ((at == 0 || !word(text[at - 1])) && (at + name.size() == text.size() || !word(text[at + name.size()])))
            return true;
    return false;
}

// The configuration of an environment; the refusal's line in error when there is one.
bool read(const Vars& vars, Config& out, std::string& error) {
    error.clear();
    return config_read(environment_of(vars), out, error);
}
}  // namespace

// Each variable alone: what a value gives, or the one line that refuses it.
TEST(ConfigRead, EachVariableItsValuesAndItsRefusal) {
    struct Case {
        const char* var;
        const char* value;
        std::function<bool(const Config&)> gives;   // nullptr: refused
        const char* refusal;
    };
    const auto card = [](CardKind k) { return [k](const Config& c) { return c.card == k; }; };
    const auto speed = [](ClockMode m) { return [m](const Config& c) { return c.speed == m; }; };
    const auto dip = [](uint16_t d) { return [d](const Config& c) { return c.sim_dip == d; }; };
    const auto far = [](int64_t n) { return [n](const Config& c) { return c.far_limit == n; }; };
    const auto esc = [](int ms) { return [ms](const Config& c) { return c.esc_delay_ms == ms; }; };
    const char* const CARD = "BPROM_CARD must be sim, ports or none";
    const char* const SPEED = "BPROM_SPEED must be real or fast";
    const char* const DIP = "BPROM_SIM_DIP must be one of the card bases 200, 210, ... 2F0 (hexadecimal)";
    const char* const FAR = "BPROM_FAR_LIMIT must be a number of bytes (0 or more)";
    const char* const ESC = "ESCDELAY must be a number of milliseconds (0 or more)";
    const char* const SEED = "BPROM_SIM_SEED must be a whole number from 0 to 18446744073709551615";
    const auto seed = [](uint64_t n) { return [n](const Config& c) { return c.sim_seed == n; }; };
    const auto faults = [](const char* text) { return [text](const Config& c) { return c.sim_faults == text; }; };
    const Case cases[] = {
        {"BPROM_CARD", "sim", card(CardKind::sim), nullptr},
        {"BPROM_CARD", "ports", card(CardKind::ports), nullptr},
        {"BPROM_CARD", "none", card(CardKind::none), nullptr},
        {"BPROM_CARD", "", card(CardKind::sim), nullptr},
        {"BPROM_CARD", "isa", nullptr, CARD},
        {"BPROM_CARD", "SIM", nullptr, CARD},
        {"BPROM_CARD", "sim ", nullptr, CARD},
        {"BPROM_SPEED", "real", speed(ClockMode::real), nullptr},
        {"BPROM_SPEED", "fast", speed(ClockMode::fast), nullptr},
        {"BPROM_SPEED", "", speed(ClockMode::real), nullptr},
        {"BPROM_SPEED", "slow", nullptr, SPEED},
        {"BPROM_SPEED", "Fast", nullptr, SPEED},
        {"BPROM_SIM_DIP", "2E0", dip(0x2E0), nullptr},
        {"BPROM_SIM_DIP", "200", dip(0x200), nullptr},
        {"BPROM_SIM_DIP", "2f0", dip(0x2F0), nullptr},
        {"BPROM_SIM_DIP", "0x210", dip(0x210), nullptr},
        {"BPROM_SIM_DIP", "", dip(0x2E0), nullptr},
        {"BPROM_SIM_DIP", "2E8", nullptr, DIP},
        {"BPROM_SIM_DIP", "300", nullptr, DIP},
        {"BPROM_SIM_DIP", "1F0", nullptr, DIP},
        {"BPROM_SIM_DIP", "2E0h", nullptr, DIP},
        {"BPROM_FAR_LIMIT", "0", far(0), nullptr},
        {"BPROM_FAR_LIMIT", "70000", far(70000), nullptr},
        {"BPROM_FAR_LIMIT", "", far(-1), nullptr},
        {"BPROM_FAR_LIMIT", "99999999999999999999", far(INT64_MAX), nullptr},   // too large: no cap that matters
        {"BPROM_FAR_LIMIT", "junk", nullptr, FAR},
        {"BPROM_FAR_LIMIT", "-5", nullptr, FAR},
        {"BPROM_FAR_LIMIT", "10k", nullptr, FAR},
        {"BPROM_FAR_LIMIT", "1 ", nullptr, FAR},
        {"ESCDELAY", "0", esc(0), nullptr},
        {"ESCDELAY", "100", esc(100), nullptr},
        {"ESCDELAY", "20000", esc(10000), nullptr},   // cut to ten seconds
        {"ESCDELAY", "", esc(25), nullptr},
        {"ESCDELAY", "-1", nullptr, ESC},
        {"ESCDELAY", "25ms", nullptr, ESC},
        {"ESCDELAY", "x", nullptr, ESC},
        {"BPROM_PORT_LOG", "/tmp/p.log", [](const Config& c) { return c.port_log == "/tmp/p.log"; }, nullptr},
        {"BPROM_PORT_LOG", "", [](const Config& c) { return c.port_log.empty(); }, nullptr},
        {"BPROM_LOG", "/tmp/tray.log", [](const Config& c) { return c.production_log == "/tmp/tray.log"; }, nullptr},
        {"BPROM_SERIAL", "0017", [](const Config& c) { return c.serial == "0017"; }, nullptr},
        {"BPROM_SERIAL", "tray 7/caf\xC3\xA9", [](const Config& c) { return c.serial == "tray 7/caf\xC3\xA9"; }, nullptr},
        {"BPROM_SERIAL", "00\x1b[2J17", nullptr, "BPROM_SERIAL must be printable UTF-8 text, without control characters"},
        {"NO_COLOR", "1", [](const Config& c) { return c.no_color; }, nullptr},
        {"NO_COLOR", "", [](const Config& c) { return !c.no_color; }, nullptr},   // set but empty: colours
        {"BPROM_SIM_CHIP", "a.chip",
         [](const Config& c) { return c.sim_chip == "a.chip" && !c.sim_empty_socket; }, nullptr},
        {"BPROM_SIM_CHIP", "none", [](const Config& c) { return c.sim_chip.empty() && c.sim_empty_socket; }, nullptr},
        {"BPROM_SIM_CHIP", "", [](const Config& c) { return c.sim_chip.empty() && !c.sim_empty_socket; }, nullptr},
        {"BPROM_SIM_SEED", "0", seed(0), nullptr},
        {"BPROM_SIM_SEED", "42", seed(42), nullptr},
        {"BPROM_SIM_SEED", "18446744073709551615", seed(UINT64_MAX), nullptr},
        {"BPROM_SIM_SEED", "", seed(1), nullptr},
        {"BPROM_SIM_SEED", "18446744073709551616", nullptr, SEED},
        {"BPROM_SIM_SEED", "-1", nullptr, SEED},
        {"BPROM_SIM_SEED", "+1", nullptr, SEED},
        {"BPROM_SIM_SEED", " 1", nullptr, SEED},
        {"BPROM_SIM_SEED", "0x10", nullptr, SEED},
        // Kept as text: the simulation reads the list (and refuses a bad one) itself.
        {"BPROM_SIM_FAULTS", "weak=03A.2@4.6, late=1@5", faults("weak=03A.2@4.6, late=1@5"), nullptr},
        {"BPROM_SIM_FAULTS", "", faults(""), nullptr},
        // The type's name as given: the simulation knows its models and refuses another.
        {"BPROM_SIM_TYPE", "mh74s287", [](const Config& c) { return c.sim_type == "mh74s287"; }, nullptr},
        {"BPROM_SIM_TYPE", "", [](const Config& c) { return c.sim_type.empty(); }, nullptr},
        {"BPROM_LOCK_DIR", "/srv/locks", [](const Config& c) { return c.lock_dir == "/srv/locks"; }, nullptr},
        {"BPROM_LOCK_DIR", "", [](const Config& c) { return c.lock_dir == "/run/lock"; }, nullptr},
        // The program changes its current directory: a relative folder would move with it.
        {"BPROM_LOCK_DIR", "locks", nullptr, "BPROM_LOCK_DIR must be an absolute path"},
        {"BPROM_DRIVE_D", "roms", [](const Config& c) { return c.drives['D' - 'A'] == "roms"; }, nullptr},
        {"BPROM_DRIVE_Z", "/srv", [](const Config& c) { return c.drives['Z' - 'A'] == "/srv"; }, nullptr},
        {"TERM", "xterm", [](const Config& c) { return c.term == "xterm"; }, nullptr},
        {"PATH", "/a:/b", [](const Config& c) { return c.search_path == "/a:/b"; }, nullptr},
        {"SUDO_UID", "", [](const Config& c) { return c.sudo.uid == "" && !c.sudo.gid; }, nullptr},   // set, if empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=\"" + c.value + "\"");
        Config config;
        std::string error;
        const bool ok = read({{c.var, c.value}}, config, error);
        EXPECT_EQ(ok, c.gives != nullptr) << error;
        if (c.gives) {
            EXPECT_TRUE(c.gives(config));
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, c.refusal);
        }
    }
}

TEST(ConfigRead, NothingSetGivesTheDefaults) {
    Config c;
    std::string error;
    ASSERT_TRUE(read({}, c, error));
    EXPECT_EQ(c.card, CardKind::sim);
    EXPECT_EQ(c.speed, ClockMode::real);
    EXPECT_EQ(c.sim_dip, 0x2E0);
    EXPECT_FALSE(c.sim_empty_socket);
    EXPECT_EQ(c.far_limit, -1);
    EXPECT_EQ(c.esc_delay_ms, 25);
    EXPECT_EQ(c.sim_seed, 1u);
    EXPECT_TRUE(c.sim_faults.empty());
    EXPECT_EQ(c.interpreter, "/bin/sh");
    EXPECT_EQ(c.lock_dir, "/run/lock");
    EXPECT_TRUE(c.port_log.empty() && c.sim_chip.empty() && c.term.empty() && c.search_path.empty());
    for (const std::string& d : c.drives) EXPECT_EQ(d, "");
    EXPECT_FALSE(c.sudo.uid || c.sudo.gid);
}

// Settings that each pass but not together, and the first refusal of several.
TEST(ConfigRead, RealPortsTakeNoVirtualTimeAndTheFirstBadValueIsTheOneNamed) {
    Config c;
    std::string error;
    EXPECT_FALSE(read({{"BPROM_CARD", "ports"}, {"BPROM_SPEED", "fast"}}, c, error));
    EXPECT_EQ(error, "BPROM_SPEED=fast cannot be used with BPROM_CARD=ports: real hardware runs in real time");
    EXPECT_TRUE(read({{"BPROM_CARD", "ports"}, {"BPROM_SPEED", "real"}}, c, error));
    EXPECT_TRUE(read({{"BPROM_CARD", "none"}, {"BPROM_SPEED", "fast"}}, c, error));
    EXPECT_FALSE(read({{"BPROM_CARD", "isa"}, {"BPROM_SPEED", "slow"}, {"ESCDELAY", "x"}}, c, error));
    EXPECT_EQ(error, "BPROM_CARD must be sim, ports or none");
    // Faults are planted in the simulated chip only; the real card refuses them.
    EXPECT_FALSE(read({{"BPROM_CARD", "ports"}, {"BPROM_SIM_FAULTS", "stuck=A1@0"}}, c, error));
    EXPECT_EQ(error, "BPROM_SIM_FAULTS cannot be used with BPROM_CARD=ports: faults are planted in the simulated PROM");
    EXPECT_TRUE(read({{"BPROM_CARD", "ports"}, {"BPROM_SIM_FAULTS", ""}}, c, error));
    EXPECT_FALSE(read({{"BPROM_CARD", "ports"}, {"BPROM_SIM_TYPE", "MH74S287"}}, c, error));
    EXPECT_EQ(error, "BPROM_SIM_TYPE cannot be used with BPROM_CARD=ports: it names the chip in the simulated socket");
    EXPECT_TRUE(read({{"BPROM_CARD", "none"}, {"BPROM_SIM_FAULTS", "stuck=A1@0"}}, c, error));
    // Every value is checked, whichever card is chosen.
    EXPECT_FALSE(read({{"BPROM_CARD", "none"}, {"BPROM_SIM_DIP", "junk"}}, c, error));
    EXPECT_EQ(error, "BPROM_SIM_DIP must be one of the card bases 200, 210, ... 2F0 (hexadecimal)");
}

TEST(ConfigRead, TheInterpreterIsComspecThenShellThenBinSh) {
    const struct {
        Vars vars;
        const char* program;
    } cases[] = {
        {{{"COMSPEC", "/bin/dash"}, {"SHELL", "/bin/bash"}}, "/bin/dash"},
        {{{"COMSPEC", ""}, {"SHELL", "/bin/bash"}}, "/bin/bash"},
        {{{"SHELL", "/bin/bash"}}, "/bin/bash"},
        {{{"COMSPEC", ""}, {"SHELL", ""}}, "/bin/sh"},
        {{{"COMSPEC", "sh"}}, "sh"},   // a bare name, looked up in the search path when run
    };
    for (const auto& c : cases) {
        Config config;
        std::string error;
        ASSERT_TRUE(read(c.vars, config, error));
        EXPECT_EQ(config.interpreter, c.program);
    }
}

TEST(ConfigFolders, DataHomeChipFileAndDriveFolders) {
    Config c;
    std::string error;
    ASSERT_TRUE(read({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/op"}}, c, error));
    EXPECT_EQ(config_data_home(c), "/data/bprom");
    EXPECT_EQ(config_chip_path(c), "/data/bprom/socket.chip");
    EXPECT_EQ(config_drive_folder(c, 'C'), "/data/bprom/C");
    EXPECT_EQ(config_drive_folder(c, 'Z'), "/");
    EXPECT_EQ(config_drive_folder(c, 'D'), "");
    // Only an absolute XDG_DATA_HOME counts; then HOME.
    ASSERT_TRUE(read({{"XDG_DATA_HOME", "relative/not/allowed"}, {"HOME", "/home/op"}}, c, error));
    EXPECT_EQ(config_data_home(c), "/home/op/.local/share/bprom");
    // Neither: the home of the user's entry in the password database.
    ASSERT_TRUE(read({{"HOME", "not/absolute"}}, c, error));
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(config_data_home(c), std::string(pw->pw_dir) + "/.local/share/bprom");
    // Set drives win; a chip file named is taken as it is.
    ASSERT_TRUE(read({{"BPROM_DRIVE_C", "/c"}, {"BPROM_DRIVE_Z", "/z"}, {"BPROM_DRIVE_Q", "q"},
                      {"BPROM_SIM_CHIP", "my.chip"}, {"HOME", "/home/op"}},
                     c, error));
    EXPECT_EQ(config_drive_folder(c, 'C'), "/c");
    EXPECT_EQ(config_drive_folder(c, 'Z'), "/z");
    EXPECT_EQ(config_drive_folder(c, 'Q'), "q");
    EXPECT_EQ(config_chip_path(c), "my.chip");
}

// Which lock guards the card: the real card's per base, the simulated card's its chip file's
// (named after its device and inode), none where no other process can reach the card.
TEST(ConfigCardLock, EachCardItsLock) {
    const FileIdentity chip{2049, 1234567};
    struct Case {
        Vars vars;
        const FileIdentity* chip;
        bool per_base;
        std::string file_name, card_name;
    };
    const Case cases[] = {
        {{{"BPROM_CARD", "ports"}}, nullptr, true, "", ""},
        {{{"BPROM_SIM_CHIP", "/chips/a.chip"}}, &chip, false, "bprom-sim-2049-1234567.lock",
         "the simulated card of chip file /chips/a.chip"},
        {{{"BPROM_SIM_CHIP", "none"}}, nullptr, false, "", ""},
        {{{"BPROM_CARD", "none"}}, nullptr, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.begin()->first + "=" + c.vars.begin()->second);
        Vars vars = c.vars;
        vars["BPROM_LOCK_DIR"] = "/srv/locks";
        Config config;
        std::string error;
        ASSERT_TRUE(read(vars, config, error)) << error;
        const CardLockSetup setup = config_card_lock(config, c.chip);
        EXPECT_EQ(setup.folder, "/srv/locks");
        EXPECT_EQ(setup.per_base, c.per_base);
        EXPECT_EQ(setup.file_name, c.file_name);
        EXPECT_EQ(setup.card_name, c.card_name);
    }
}

class ConfigInForceTest : public BpromTest {};

// The table the program mounts at start: C: made under the data folder when missing, a
// relative folder from the start directory, letters not set unmapped.
TEST_F(ConfigInForceTest, MountedFromTheConfiguration) {
    Config c;
    std::string error;
    const Vars vars = {{"XDG_DATA_HOME", (tmp / "xdg").string()}, {"BPROM_DRIVE_D", "roms"}};
    ASSERT_TRUE(read(vars, c, error));
    const fs::path expect_c = tmp / "xdg" / "bprom" / "C";
    ASSERT_FALSE(fs::exists(expect_c));
    config_mount_drives(c);
    EXPECT_TRUE(fs::is_directory(expect_c));
    EXPECT_EQ(dos_host_path("C:\\BUFF.TMP"), (expect_c / "BUFF.TMP").string());
    EXPECT_EQ(dos_host_path("D:\\X.BIN"), fs::canonical(work).string() + "/roms/X.BIN");
    EXPECT_EQ(dos_host_path("Z:\\etc"), "/etc");
    EXPECT_EQ(dos_host_path("E:\\X.BIN"), "");
}

// BPROM_FAR_LIMIT=0 makes the buffer file-backed; unset, far memory holds it.
TEST_F(ConfigInForceTest, FarLimitDecidesTheBuffersBacking) {
    Config config;
    std::string error;
    ASSERT_TRUE(config_read([](const char* name) { return std::string(name) == "BPROM_FAR_LIMIT" ? "0" : nullptr; },
                            config, error));
    far_set_limit(config.far_limit);
    buffer_resize(512);
    EXPECT_FALSE(buffer_memory_backed());
    ASSERT_TRUE(config_read([](const char*) -> const char* { return nullptr; }, config, error));
    far_set_limit(config.far_limit);   // unset: unlimited
    buffer_resize(512);
    EXPECT_TRUE(buffer_memory_backed());
}


// What the help text lists comes from the table, and every variable the configuration reads
// for the program's own settings is in it.
TEST(ConfigUsage, EveryVariableReadIsListed) {
    std::set<std::string> asked;
    Config c;
    std::string error;
    ASSERT_TRUE(config_read(
        [&asked](const char* name) -> const char* {
            asked.insert(name);
            return nullptr;
        },
        c, error));
    const std::string usage = config_usage_lines();
    // The system's own variables, not the program's settings, need no line.
    const std::set<std::string> system = {"PATH", "TERM", "HOME", "XDG_DATA_HOME", "SUDO_UID", "SUDO_GID"};
    for (const std::string& name : asked) {
        if (system.count(name)) continue;
        const bool drive = name.rfind("BPROM_DRIVE_", 0) == 0 && name.size() == 13;
        EXPECT_TRUE(listed(usage, drive && name != "BPROM_DRIVE_C" ? "BPROM_DRIVE_" : name)) << name;
    }
    EXPECT_GE(asked.size(), 26u + 8u);
    EXPECT_NE(usage.find("(default " + std::to_string(ESC_DELAY_DEFAULT_MS) + ")"), std::string::npos);

    // The program's own help ends with the table.
    FILE* p = popen(BPROM_BINARY " --help", "r");
    ASSERT_NE(p, nullptr);
    std::string help;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) help.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    ASSERT_GT(help.size(), usage.size());
    EXPECT_EQ(help.substr(help.size() - usage.size()), usage);
    for (size_t i = 0; i < CONFIG_VARIABLE_COUNT; ++i) EXPECT_TRUE(listed(help, CONFIG_VARIABLES[i].names));
}

// The built program refuses a value it cannot use with one line and exit code 2, before it
// makes anything: not even the chip file.
TEST(ConfigRefusal, TheProgramStopsWithOneLineBeforeAnythingStarts) {
    char templ[] = "/tmp/bprom-config-XXXXXX";
    const fs::path dir = mkdtemp(templ);
    const std::string chip = (dir / "a.chip").string();
    const char* const cases[][2] = {
        {"BPROM_SPEED=slow", "bprom: BPROM_SPEED must be real or fast\n"},
        {"BPROM_FAR_LIMIT=junk", "bprom: BPROM_FAR_LIMIT must be a number of bytes (0 or more)\n"},
        {"ESCDELAY=-1", "bprom: ESCDELAY must be a number of milliseconds (0 or more)\n"},
        {"BPROM_CARD=isa", "bprom: BPROM_CARD must be sim, ports or none\n"},
    };
    for (const auto& c : cases) {
        const std::string cmd = "cd '" + dir.string() + "' && env BPROM_SIM_CHIP=" + chip + " BPROM_DRIVE_C=" +
                                (dir / "C").string() + " " + c[0] + " " BPROM_BINARY " </dev/null 2>&1 >/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string err;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) err.append(buf, n);
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c[0] << " status " << status;
        EXPECT_EQ(err, c[1]);
        EXPECT_FALSE(fs::exists(chip)) << c[0];
        EXPECT_FALSE(fs::exists(dir / "C")) << c[0];
    }
    fs::remove_all(dir);
}
