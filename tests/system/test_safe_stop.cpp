// A termination signal in the middle of a programming run: the program powers the socket
// down before it ends, and the chip file holds every fuse blown before the stop. Checked on
// a real bprom process through its port log.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replays the card's register writes of a port log (select port 2E0, data port 2E2) and
// collects the fuses the simulation reported blown.
struct LogReplay {
    std::map<int, int> reg;                    // register code -> last value written
    std::vector<std::pair<int, int>> fuses;    // address, bit
    bool any = false;

    explicit LogReplay(const std::filesystem::path& log) {
        std::ifstream in(log);
        std::string line;
        int selected = -1;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string t, kind;
            s >> t >> kind;
            if (kind == "out") {
                std::string port, value;
                s >> port >> value;
                const int p = std::stoi(port, nullptr, 16), v = std::stoi(value, nullptr, 16);
                if (p == 0x2E0) selected = v;
                if (p == 0x2E2 && selected >= 0) reg[selected] = v, any = true;
            } else if (kind == "sim") {
                std::string rest;
                std::getline(s, rest);
                unsigned addr = 0;
                int bit = 0;
                if (std::sscanf(rest.c_str(), " fuse blown at %x bit %d", &addr, &bit) == 2)
                    fuses.emplace_back(static_cast<int>(addr), bit);
            }
        }
    }
};

class SafeStop : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    TmuxSession tmux;
};

TEST_P(SafeStop, SignalDuringProgrammingPowersTheSocketDown) {
    const int sig = GetParam();
    // A file-backed buffer of all ones, so every bit gets its pulse train; real time, so the
    // run lasts long enough to be stopped in the middle.
    std::filesystem::create_directories(tmux.dir() / "C");
    {
        std::ofstream buf(tmux.dir() / "C" / "BUFF.TMP", std::ios::binary);
        for (int i = 0; i < 512; ++i) buf.put(static_cast<char>(0x0F));
    }
    const auto log = tmux.dir() / "ports.log";
    const auto chip = tmux.dir() / "socket.chip";
    tmux.setenv("BPROM_FAR_LIMIT", "0");
    tmux.setenv("BPROM_PORT_LOG", log.string());
    tmux.setenv("BPROM_SPEED", "real");
    ASSERT_TRUE(tmux.start_bprom("xterm-256color"));
    ASSERT_TRUE(tmux.wait_for_text(1, 25, "Select function ? ")) << tmux.dump();
    tmux.type("P");
    ASSERT_TRUE(tmux.wait_for_text(42, 13, "Ready to program (Y/<CR>)? ")) << tmux.dump();
    tmux.type("Y");
    // Wait until some fuses are in the chip file, then stop the program.
    ASSERT_TRUE(tmux.wait_until([&] {
        auto bytes = read_file(chip);
        int blown = 0;
        for (uint8_t b : bytes) blown += (b & 0x0F) != 0;
        return blown >= 2;
    })) << tmux.dump();
    ASSERT_GT(tmux.program_pid(), 0);
    ASSERT_EQ(::kill(tmux.program_pid(), sig), 0);
    TermExit end = tmux.wait_for_exit();
    ASSERT_TRUE(end.ended) << tmux.dump();
    EXPECT_EQ(end.code, 128 + sig);
    EXPECT_TRUE(end.tty_same);

    LogReplay replay(log);
    ASSERT_TRUE(replay.any);
    // The socket as power-down leaves it: voltages at code 0, every switch open, every pin high.
    EXPECT_EQ(replay.reg[0xE7], 15);   // DAC_VCC code 0
    EXPECT_EQ(replay.reg[0xE5], 6);    // DAC_VPP code 0
    EXPECT_EQ(replay.reg[0xE6], 10);   // DAC_E6 code 0
    for (int r = 0xE8; r <= 0xEC; ++r) EXPECT_EQ(replay.reg[r], 0) << std::hex << r;
    for (int r = 0xED; r <= 0xEE; ++r) EXPECT_EQ(replay.reg[r], 0) << std::hex << r;
    for (int r = 0xF0; r <= 0xF6; ++r) EXPECT_EQ(replay.reg[r], 0) << std::hex << r;
    for (int r = 0xE0; r <= 0xE4; ++r) EXPECT_EQ(replay.reg[r], 0xFF) << std::hex << r;

    // Every fuse the simulation blew before the stop is in the chip file, and no other.
    const auto bytes = read_file(chip);
    ASSERT_EQ(bytes.size(), 512u);
    ASSERT_FALSE(replay.fuses.empty());
    std::vector<uint8_t> expected(512, 0);
    for (auto [addr, bit] : replay.fuses) expected[addr] |= static_cast<uint8_t>(1 << bit);
    for (int a = 0; a < 512; ++a) EXPECT_EQ(bytes[a] & 0x0F, expected[a]) << "address " << a;
}

INSTANTIATE_TEST_SUITE_P(Signals, SafeStop, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "TERM" : info.param == SIGHUP ? "HUP" : "INT");
                         });

}  // namespace
