// The production log of the built program as a shell uses it: a run under a file-size limit
// (ulimit -f, in a child shell) leaves the log as it was and says so, the next run appends a
// whole line, and a serial comes from BPROM_SERIAL when --serial is not given. jq, a parser
// apart from the program, reads every line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/bprom_shell.h"
#include "support/file_content.h"

namespace fs = std::filesystem;

namespace {

class CliLogBinary : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/bprom-log-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A bash line, as the README's examples are (its ulimit -f counts KiB).
    ShellRun sh(const std::string& line, const std::string& env = "") {
        return bprom_shell(dir, dir / "socket.chip", line, env, "bash");
    }
    fs::path dir;
};

}  // namespace

// The log filled to 1001 bytes of whole lines; a run under ulimit -f 1 (1024 bytes) cannot
// add its line: what went in is taken out again, the message says so, and the run's own exit
// code stands. The next run appends its line whole, and every line of the log is JSON.
TEST_F(CliLogBinary, ARunPastTheFileSizeLimitLeavesTheLogWholeAndTheNextLineGoesIn) {
    std::string filled;
    for (int n = 0; filled.size() < 1001; ++n) filled += "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(80, 'x') + "\"}\n";
    filled.erase(filled.size() - 1);
    filled.erase(filled.rfind('\n') + 1);
    filled.insert(filled.rfind('\n'), std::string(1001 - filled.size(), ' '));   // white space inside the last object's line end
    ASSERT_EQ(filled.size(), 1001u);
    ASSERT_EQ(filled.back(), '\n');
    std::ofstream(dir / "lim.log", std::ios::binary) << filled;

    const ShellRun limited = sh("(ulimit -f 1; bprom blank -q --log lim.log)");
    EXPECT_EQ(limited.code, 0) << limited.err;
    EXPECT_EQ(file_content(dir / "lim.log"), filled);
    EXPECT_TRUE(limited.err.rfind("bprom: cannot write the log lim.log: File too large after 23 of ", 0) == 0) << limited.err;
    EXPECT_NE(limited.err.find(" bytes, which were cut off again; the line is not in it\n"), std::string::npos) << limited.err;

    const ShellRun next = sh("bprom blank -q --log lim.log && tail -1 lim.log | jq -r .result && jq -c . lim.log | wc -l");
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, "ok\n11\n");
    EXPECT_EQ(next.err, "");
}

// BPROM_SERIAL is the serial when --serial is not given; --serial is taken over it; a
// BPROM_SERIAL that cannot be one is refused before anything starts.
TEST_F(CliLogBinary, TheSerialFromTheEnvironmentUnlessGiven) {
    const ShellRun env = sh("bprom blank -q --log s.log && jq -r .serial s.log", "BPROM_SERIAL=0017");
    EXPECT_EQ(env.code, 0);
    EXPECT_EQ(env.err, "bprom: 0017 ok\n");
    EXPECT_EQ(env.out, "0017\n");
    const ShellRun given = sh("bprom blank -q --serial 0018 --log s.log && tail -1 s.log | jq -r .serial", "BPROM_SERIAL=0017");
    EXPECT_EQ(given.err, "bprom: 0018 ok\n");
    EXPECT_EQ(given.out, "0018\n");
    const ShellRun bad = sh("bprom blank -q", "BPROM_SERIAL=\"$(printf '00\\01117')\"");
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "bprom: BPROM_SERIAL must be printable UTF-8 text, without control characters\n");
    // A command that touches no card takes none.
    const ShellRun check = sh("printf '%512s' '' | tr ' ' '\\000' > zero.bin && bprom check zero.bin >/dev/null", "BPROM_SERIAL=0017");
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.err, "");
}
