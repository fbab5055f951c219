// The common test fixture: every subsystem reset, the headless console, virtual time,
// drives in a fresh temporary folder, exits turned into ProgramExit.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console_headless.h"
#include "platform/program_exit.h"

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

    // Host path of a DOS path inside the test's drive folders.
    std::string host(const std::string& dos_path) const;
    void write_host_file(const std::string& host_path, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> read_host_file(const std::string& host_path) const;

    HeadlessConsole console;
    std::filesystem::path tmp;      // the test's own folder
    std::filesystem::path drive_c;  // tmp/C, the folder of drive C:
    std::filesystem::path work;     // tmp/work, the current directory
};

// "Z:" path of a host path, for DOS calls from tests.
std::string dos_path_of(const std::filesystem::path& host_path);
// Test data folder shared by the team.
std::filesystem::path testdata_dir();
