// The program's choice of port bus, tried on the built binary. The real-ports backend is only
// ever started as an unprivileged user, so it can never reach the machine's ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "support/binary_copy.h"
#include "support/run_command.h"

namespace {
struct Outcome {
    int code;
    std::string err;
};

// Runs the binary with the environment; stderr captured, stdout dropped.
Outcome run_with(const std::string& prefix, const std::string& binary, const std::string& env) {
    const CommandResult r =
        run_command("cd /tmp && " + prefix + "env " + env + " " + shell_quote(binary) + " 2>&1 >/dev/null");
    return {r.code, r.out};
}

// As nobody with no capabilities: the real-ports backend cannot get the ports.
Outcome run_unprivileged(const std::string& env) {
    const std::string& binary = binary_for_other_users();
    if (binary.empty()) return {-1, "the program could not be copied for another user"};
    return run_with("setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all -- ",
                    binary, env);
}

// The simulated card only.
Outcome run_plain(const std::string& env) { return run_with("", BPROM_BINARY, env); }

int lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}
}  // namespace

TEST(CardBackend, RealPortsRefusedForAnUnprivilegedUserWithOnePlainLine) {
    const Outcome r = run_unprivileged("BPROM_CARD=ports");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.code, -1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("root or the CAP_SYS_RAWIO capability"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("bprom: ", 0), 0u) << r.err;
}

TEST(CardBackend, FastTimeRefusedWithRealPorts) {
    const Outcome r = run_unprivileged("BPROM_CARD=ports BPROM_SPEED=fast");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("BPROM_SPEED=fast"), std::string::npos) << r.err;
}

TEST(CardBackend, BadSimulationSettingsRefusedBeforeTheScreen) {
    char dir_templ[] = "/tmp/bprom-backend-XXXXXX";
    const std::string dir = mkdtemp(dir_templ);
    const std::string chip = dir + "/short.chip";
    FILE* f = std::fopen(chip.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    std::fclose(f);

    Outcome r = run_plain("BPROM_SIM_CHIP=" + chip);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(chip), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is 10 bytes; it must be exactly 512 bytes"), std::string::npos) << r.err;

    // The chip file holds the words of the chip the socket holds.
    r = run_plain("BPROM_SIM_TYPE=MH74S287 BPROM_SIM_CHIP=" + chip);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is 10 bytes; it must be exactly 256 bytes for the MH74S287"), std::string::npos) << r.err;
    r = run_plain("BPROM_SIM_TYPE=MH74S000 BPROM_SIM_CHIP=none");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("BPROM_SIM_TYPE must be MH74S571 or MH74S287, not 'MH74S000'"), std::string::npos) << r.err;
    r = run_plain("BPROM_SIM_TYPE=MH74S287 BPROM_SIM_FAULTS=stuck=A8@1 BPROM_SIM_CHIP=none");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("the line must be A0 to A7 or D0 to D3"), std::string::npos) << r.err;

    r = run_plain("BPROM_SIM_DIP=2E8 BPROM_SIM_CHIP=none");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("BPROM_SIM_DIP"), std::string::npos) << r.err;

    r = run_plain("BPROM_CARD=isa");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("BPROM_CARD must be sim, ports or none"), std::string::npos) << r.err;

    std::remove(chip.c_str());
    rmdir(dir.c_str());
}
