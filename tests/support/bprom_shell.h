// The built program run from a shell line as a script runs it, with an environment of its own.
#pragma once
#include <filesystem>
#include <string>

struct ShellRun {
    int code = -1;
    std::string out, err;
};

// line run by shell in dir, "bprom" in it being the built program, with only PATH,
// XDG_DATA_HOME=dir, BPROM_SIM_CHIP=chip, the tests' lock folder, virtual time and env (more
// NAME=VALUE words) in its environment; standard error is kept in dir/err.
ShellRun bprom_shell(const std::filesystem::path& dir, const std::filesystem::path& chip, const std::string& line,
                     const std::string& env = "", const std::string& shell = "sh");
