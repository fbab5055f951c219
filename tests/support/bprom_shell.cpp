/*
 * Wraps the caller's line in a shell command with a cleared environment, runs it, and pairs the
 * captured output with the saved standard error.
 */
#include "support/bprom_shell.h"

#include "support/file_content.h"
#include "support/run_command.h"
#include "support/test_lock_dir.h"

ShellRun bprom_shell(const std::filesystem::path& dir, const std::filesystem::path& chip, const std::string& line,
                     const std::string& env, const std::string& shell) {
    // "$@" in quotes passes each argument on unsplit, empty ones included.
    const std::string cmd = "bprom() { " + shell_quote(BPROM_BINARY) + " \"$@\"; }; " + line;
    // env and shell go in unquoted, so each may hold several words.
    const CommandResult r =
        run_command("cd " + shell_quote(dir.string()) + " && env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" +
                    shell_quote(dir.string()) + " BPROM_SIM_CHIP=" + shell_quote(chip.string()) + " BPROM_LOCK_DIR=" +
                    shell_quote(test_lock_dir()) + " BPROM_SPEED=fast " + env + " " + shell + " -c " +
                    shell_quote(cmd) + " 2>" + shell_quote((dir / "err").string()));
    return {r.code, r.out, file_content(dir / "err")};
}
