// Headless console backend for tests: keys come from a script; the screen is read back
// through g_console. When the script runs out, next_code throws ScriptEnded, which the
// test harness catches to end a run.
#pragma once
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keys.h"

struct ScriptEnded : std::runtime_error {
    ScriptEnded() : std::runtime_error("key script ran out") {}
};

class HeadlessConsole : public ConsoleBackend {
public:
    int next_code(bool wait) override;
    void present() override { ++presents; }
    void bell() override { ++bells; }
    void suspend() override { ++suspends; }
    void resume() override { ++resumes; }

    // Script: plain codes, or {key::EXTENDED, scan} pairs for extended keys.
    void keys(std::initializer_list<int> codes) { script.insert(script.end(), codes); }
    void text(const std::string& s) {
        for (unsigned char c : s) script.push_back(c);
    }
    void clear_script() { script.clear(); }
    size_t keys_left() const { return script.size(); }

    // Codes that con_kbhit sees as waiting: only the first `hits_allowed` polls find a key,
    // unless negative (then every poll sees the script).
    int hits_allowed = -1;

    // Called when a read finds the script empty: a test can look at the screen mid-run and
    // push more keys. Steps are taken in order, one per empty script; when none is left the
    // run ends with ScriptEnded.
    std::deque<std::function<void()>> on_empty;
    void then(std::function<void()> step) { on_empty.push_back(std::move(step)); }

    int bells = 0, presents = 0, suspends = 0, resumes = 0;
    std::deque<int> script;
};

// Screen readers (1-based column and row, as positions are given on the PC screen).
std::string screen_row(int row);                        // 80 characters, CP437 bytes as chars
std::string screen_text(int col, int row, int len);
uint8_t screen_attr(int col, int row);
int cursor_col();   // 1-based absolute
int cursor_row();
