// The common test fixture: the state of the layers under test and the platform reset, the headless console,
// virtual time, drive C: in a fresh temporary folder and Z: at the host's root, exits turned
// into ProgramExit, a fresh simulated PC (card at 2E0, a blank PROM whose chip file is
// tmp/socket.chip) and a port-log capture.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/program_exit.h"
#include "sim/sim_pc.h"
#include "support/console_headless.h"
#include "support/port_capture.h"
#include "support/testdata.h"

// The state of the layers a test folder's binary holds, back to its start: each test folder
// whose tests use the fixture defines it in its layer_state.cpp with the resets of its own
// layer and those below (a folder cannot reach the state of a layer above it).
void reset_layer_state();

class BpromTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn until the key script runs out or the program exits; returns the exit code, or
    // -1 when the script ran out.
    template <class Fn>
    int run_until_script_ends(Fn fn) {
        try {
            fn();
        } catch (const ScriptEnded&) {
            return -1;
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -2;   // fn returned by itself
    }

    // After a platform_reset: the test's drives, the current directory and the console's
    // presents during waits, as SetUp gives them.
    void use_test_platform();

    // Host path of a DOS path inside the test's drive folders.
    std::string host(const std::string& dos_path) const;
    void write_host_file(const std::string& host_path, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> read_host_file(const std::string& host_path) const;
    // The whole content of a file opened through the DOS services, or "<no file>".
    std::string read_dos(const std::string& dos_path) const;

    // The simulated PC and the capture of every port access since SetUp.
    SimPc& sim() { return *sim_; }
    PortCapture& ports() { return capture; }
    // Replaces the simulated PC, e.g. with another DIP base or an empty socket. The chip
    // file stays where it is unless options name another.
    void install_sim(SimOptions options);
    void use_empty_socket();
    // The socket as a power-down leaves it: pin 28 on no rail, both rails at 0 V, every pin
    // high.
    void expect_socket_down();
    // Writes the chip file (a byte a word of the chip in the socket, 512 for the MH74S571:
    // word in bits 0-3, fuses that will not blow in bits 4-7) and puts a fresh PROM of the
    // same type with it into the socket.
    void set_chip(const std::vector<uint8_t>& bytes);
    // A blank chip of the simulation's model of type in the socket (the MH74S571 at the start).
    void use_chip_type(const std::string& type);

    HeadlessConsole console;
    std::filesystem::path chip_file;   // tmp/socket.chip
    std::filesystem::path tmp;      // the test's own folder
    std::filesystem::path drive_c;  // tmp/C, the folder of drive C:
    std::filesystem::path work;     // tmp/work, the current directory

private:
    std::unique_ptr<SimPc> sim_;
    PortCapture capture;
};
