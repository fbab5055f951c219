// A long stream of random keys through the whole program, on the simulated hardware in
// virtual time. It must never crash, never leave the hardware with a recorded fault and
// never hang: every key is read within a bounded amount of work.
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "app/main_program.h"
#include "app/state_reset.h"
#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/dos/dos.h"
#include "platform/dos/farmem.h"
#include "platform/dos/interpreter.h"
#include "platform/pc/clock.h"
#include "support/fixture.h"
#include "support/platform_reset.h"

namespace {

// Keys weighted toward what the screens understand, so every screen is reached often.
class RandomKeys {
public:
    explicit RandomKeys(uint64_t seed) : rng(seed) {}

    // Appends one key (one or two codes) to the script.
    void next(std::deque<int>& out) {
        static const int menu[] = {'1', '2', '3', '4', '5', '7', 'M', 'T', 'R', 'P', 'V', 'm', 't', 'r', 'p', 'v', key::CR};
        static const int extended[] = {key::F1,   key::HOME, key::UP,  key::PGUP, key::LEFT,  key::RIGHT, key::END,
                                       key::DOWN, key::PGDN, key::INS, key::DEL,  key::ALT_G, key::F2};
        static const int common[] = {key::CR, key::ESC, key::TAB, key::BACKSPACE, 'Y', 'y', 'N', 'E', 'O',
                                     'B',      'I',      'D',      'F',            'C', 'S', ' ', ','};
        const int pick = static_cast<int>(rng() % 100);
        if (pick < 18) {
            out.push_back(menu[rng() % std::size(menu)]);
        } else if (pick < 35) {
            out.push_back(key::EXTENDED);
            out.push_back(extended[rng() % std::size(extended)]);
        } else if (pick < 60) {
            out.push_back(common[rng() % std::size(common)]);
        } else if (pick < 80) {
            out.push_back("0123456789ABCDEFabcdef"[rng() % 22]);
        } else if (pick < 99) {
            out.push_back(static_cast<int>(1 + rng() % 255));
        } else {
            out.push_back('Q');
        }
    }

private:
    std::mt19937_64 rng;
};

// Counts keys and the virtual time between two key reads.
class SoakConsole : public HeadlessConsole {
public:
    SoakConsole(uint64_t seed, long keys) : keys_(seed), left_(keys) {}

    int next_code(bool wait) override {
        const uint64_t now = clock_now_us();
        // The longest thing the program does between two keys is a programming run of every
        // bit: well under two minutes of device time.
        if (wait && now - last_key_us > 120'000'000ull) ++stalls;
        if (script.empty() && left_ > 0) {
            keys_.next(script);
            --left_;
        }
        if (wait && (++reads & 7) == 0) note_screen();
        int c = HeadlessConsole::next_code(wait);
        if (wait) last_key_us = clock_now_us();
        return c;
    }

    // The screens the keys reached, by a text that only that screen shows.
    std::set<std::string> seen;
    static constexpr const char* SCREENS[] = {
        "Select function ? ", "  LOAD :", "  SAVE :", "EDITING COMMAND SUMMARY", "[ESC]: Back to command prompt",
        " CHANGE I/O BASE ADDRESS ", "  MFR SELECT:", "  TYPE SELECT:", "   READ to buffer :", "   PROGRAM :",
        "   VERIFY with buffer :"};

    long stalls = 0;
    long keys_unused() const { return left_; }

private:
    void note_screen() {
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            const std::string text = screen_row(row);
            for (const char* s : SCREENS)
                if (text.find(s) != std::string::npos) seen.insert(s);
        }
    }

    long reads = 0;
    RandomKeys keys_;
    long left_;
    uint64_t last_key_us = 0;
};

long soak_key_count() {
    if (const char* v = std::getenv("BPROM_SOAK_KEYS"); v && *v) return std::atol(v);
    return 100000;
}

uint64_t soak_seed() {
    if (const char* v = std::getenv("BPROM_SOAK_SEED"); v && *v) return std::strtoull(v, nullptr, 0);
    return 0x5EED'B0B0ull;
}

}  // namespace

class SoakTest : public BpromTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SoakTest, RandomKeysNeverCrashOrHang) {
    const bool file_backed = GetParam();
    const long total = soak_key_count();
    SoakConsole soak(soak_seed() + (file_backed ? 1 : 0), total);
    console_install(&soak);
    int runs = 0;
    for (;;) {
        interpreter_set_program("/bin/true");
        if (file_backed) far_set_limit(0);
        const int code = run_until_script_ends([] { main_program(); });
        ++runs;
        if (code == -1) break;   // the keys ran out
        // Q (or Q on the card-check screen) ended the program: start a fresh run, like an
        // operator who starts it again.
        EXPECT_TRUE(code == -2 || code == 0) << "exit code " << code;
        reset_all_state();
        platform_reset();
        use_test_platform();
    }
    EXPECT_EQ(soak.stalls, 0);
    if (total >= 100000) {
        for (const char* screen : SoakConsole::SCREENS) EXPECT_TRUE(soak.seen.count(screen)) << "never reached: " << screen;
        EXPECT_GT(soak.suspends, 0) << "the command interpreter was never started";
    }
    for (const SimFault& f : sim().faults()) ADD_FAILURE() << "simulated hardware fault: " << f.text;
    EXPECT_GE(runs, 1);
    EXPECT_EQ(soak.keys_unused(), 0) << "after " << runs << " runs";
    console_install(&console);
}

INSTANTIATE_TEST_SUITE_P(Backing, SoakTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileBacked" : "MemoryBacked"; });
