/*
 * Gives each test a temporary folder, a headless console, fast clock and simulated PC, and takes
 * them down again. SetUp points drive C into that folder and installs the simulator on the port
 * bus. The chip helpers replace that simulator through install_sim, so a reference to the old one
 * does not outlive such a call.
 */
#include "support/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "card/card_registers.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "support/platform_reset.h"

namespace {
// Throwing unwinds to the test, where a real exit would end the whole test process.
[[noreturn]] void throw_exit(int code) { throw ProgramExit{code}; }
std::filesystem::path original_cwd;
}  // namespace

void BpromTest::SetUp() {
    // Taken once, before the first change into a work folder; TearDown returns here.
    if (original_cwd.empty()) original_cwd = std::filesystem::current_path();
    char templ[] = "/tmp/bprom-test-XXXXXX";
    tmp = mkdtemp(templ);
    drive_c = tmp / "C";
    work = tmp / "work";
    std::filesystem::create_directories(drive_c);
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);

    reset_layer_state();
    platform_reset();
    console_install(&console);
    clock_init(ClockMode::fast);
    use_test_platform();
    program_exit_set_handler(throw_exit);
    chip_file = tmp / "socket.chip";
    SimOptions options;
    options.chip_path = chip_file.string();
    install_sim(options);
    irq_restore(true);
    capture.clear();
    port_log_attach(&capture);
}

void BpromTest::use_test_platform() {
    dos_mount('C', drive_c.string());
    dos_mount('Z', "/");
    dos_init();
    clock_set_idle_hook(con_idle, con_present);
}

// The bus lets go of the old simulator before it is destroyed, so it never holds a dangling
// pointer. If creation fails, the test is marked failed but goes on with an empty socket.
void BpromTest::install_sim(SimOptions options) {
    if (options.chip_path.empty()) options.chip_path = chip_file.string();
    std::string error;
    port_bus_install(nullptr);
    sim_.reset();
    sim_ = SimPc::create(options, error);
    if (!sim_) {
        ADD_FAILURE() << "simulated PC: " << error;
        options.empty_socket = true;
        sim_ = SimPc::create(options, error);
    }
    port_bus_install(sim_.get());
}

// The switches and chip type are read first, since install_sim destroys the simulator they come
// from.
void BpromTest::use_empty_socket() {
    SimOptions options;
    options.dip = sim_->dip();
    options.chip_type = sim_->chip_model().type;
    options.empty_socket = true;
    install_sim(options);
}

// The file is written before the new simulator is created on it; install_sim fills in the path
// left empty here.
void BpromTest::set_chip(const std::vector<uint8_t>& bytes) {
    write_host_file(chip_file.string(), bytes);
    SimOptions options;
    options.dip = sim_->dip();
    options.chip_type = sim_->chip_model().type;
    install_sim(options);
}

// A missing chip file is no error for remove.
void BpromTest::use_chip_type(const std::string& type) {
    std::filesystem::remove(chip_file);
    SimOptions options;
    options.dip = sim_->dip();
    options.chip_type = type;
    install_sim(options);
}

void BpromTest::expect_socket_down() {
    EXPECT_FALSE(sim_->pin_switched(28, PIN_VCC));
    EXPECT_FALSE(sim_->pin_switched(28, PIN_VPP));
    EXPECT_EQ(sim_->vcc_rail(), 0.0);
    EXPECT_EQ(sim_->vpp_rail(), 0.0);
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(sim_->reg(static_cast<uint8_t>(PIN_LOGIC + i)), 0xFF);
}

void BpromTest::TearDown() {
    // State first: the buffer closes its own open file, which the platform's reset would free
    // under it.
    reset_layer_state();
    platform_reset();
    console_install(nullptr);
    program_exit_set_handler(nullptr);
    port_log_detach(&capture);
    port_bus_install(nullptr);
    sim_.reset();
    // Step out of the work folder before it is deleted.
    std::filesystem::current_path(original_cwd);
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
}

std::string BpromTest::host(const std::string& dos_path) const { return dos_host_path(dos_path); }

void BpromTest::write_host_file(const std::string& path, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An unreadable file gives an empty vector, just as an empty file does.
std::vector<uint8_t> BpromTest::read_host_file(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string BpromTest::read_dos(const std::string& dos_path) const {
    DosFile* f = dos_open(dos_path, "rb");
    // Tells a file that cannot be opened from an empty one, which gives "".
    if (!f) return "<no file>";
    std::string s;
    for (int c; (c = dos_getc(f)) >= 0;) s.push_back(static_cast<char>(c));
    dos_close(f);
    return s;
}
