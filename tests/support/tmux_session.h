// End-to-end tests in a real terminal: the built program runs in a window of a private
// tmux server; keys go in with send-keys and the screen comes back with capture-pane.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One character cell as tmux shows it. Colours are terminal (ANSI) numbers 0-255, -1 for the
// terminal's default.
struct TermCell {
    std::string ch = " ";   // UTF-8
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
};

// How the program ended, from the line the wrapper prints after it.
struct TermExit {
    bool ended = false;       // the wrapper reported the end
    int code = -1;            // the program's exit status (128 + n for a signal n, as sh reports it)
    bool tty_same = false;    // the terminal's modes are what they were before the program
};

class TmuxSession {
public:
    static bool available();   // tmux can be run

    TmuxSession();
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // A private folder for the run: working directory, drive C:, XDG data. Removed at the end.
    const std::filesystem::path& dir() const { return dir_; }
    // The folder of the program's card locks, a fresh one beside dir(); a command run beside
    // the program takes its lock there.
    const std::filesystem::path& lock_dir() const { return lock_dir_; }

    // Environment of the program (on top of the test process's own, with the variables in
    // `unset` removed). Set before start().
    void setenv(const std::string& name, const std::string& value) { env_.emplace_back(name, value); }
    void unsetenv(const std::string& name) { unset_.push_back(name); }
    // The program start_bprom runs: the built one unless set (an installed copy, say).
    void use_binary(const std::string& path) { binary_ = path; }
    // Shell commands run just before the program, in the shell that then becomes it (a limit
    // such as "ulimit -f 0"). Set before start().
    void run_before(const std::string& shell_commands) { prelude_ = shell_commands; }

    // Runs argv in a cols x rows window, in dir(). The pane stays after the program ends.
    bool start(const std::vector<std::string>& argv, int cols = 80, int rows = 25);
    // bprom with the usual test environment: TERM as given, fast virtual time, the simulated
    // card with its chip file, lock folder (lock_dir()), drives and data in dir(), no locale
    // variables. With input, standard input comes from
    // that file instead of the terminal.
    bool start_bprom(const std::string& term = "tmux-256color", int cols = 80, int rows = 25,
                     const std::string& input = "");

    void type(const std::string& literal);    // send-keys -l
    void key(const std::string& name);         // a tmux key name: Enter, Escape, F1, Up, C-c ...
    void resize(int cols, int rows);

    std::vector<std::string> rows();                   // plain text, one string per row (UTF-8)
    std::vector<std::vector<TermCell>> cells();        // with colours and attributes
    // len cells from (col,row), 1-based, as UTF-8; empty when out of the screen.
    static std::string text_of(const std::vector<std::vector<TermCell>>& screen, int col, int row, int len);
    std::string text(int col, int row, int len) { return text_of(cells(), col, row, len); }
    std::string dump();                                // the screen, for failure messages

    // Polls (bounded) until cond holds; false when the time ran out.
    bool wait_until(const std::function<bool()>& cond, int timeout_ms = 15000);
    bool wait_for_text(int col, int row, const std::string& text, int timeout_ms = 15000);
    bool wait_for_text_anywhere(const std::string& text, int timeout_ms = 15000);
    TermExit wait_for_exit(int timeout_ms = 15000);
    // After the program ended: what the pane shows above the wrapper's end line, one line of
    // text a line ("\n" after each; a line the terminal wrapped comes back whole), with no
    // trailing blanks and no blank lines at the end.
    std::string lines_before_exit();

    std::string format(const std::string& fmt);   // display-message -p on the pane
    int program_pid();                            // the program's own pid, or -1
    bool program_alive();                         // the pid still names a live (not zombie) process
    void kill_window();                           // the terminal goes away

    // Runs tmux on the private server; returns its exit status, output in *out.
    int tmux(const std::vector<std::string>& args, std::string* out = nullptr);

private:
    // The program, if it still runs, ended (SIGTERM, then SIGKILL) and waited for, before its
    // terminal goes away: whatever the test's outcome, no program outlives its test.
    void end_program();

    std::filesystem::path dir_;
    std::filesystem::path lock_dir_;
    std::string socket_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> unset_;
    std::string binary_ = BPROM_BINARY;
    std::string prelude_;
    bool started_ = false;
};

// Parses capture-pane -e output into rows of cells. With sgr, the attributes start from and
// end in *sgr, as a terminal keeps them from one write to the next.
std::vector<std::vector<TermCell>> parse_capture(const std::string& text, int cols, TermCell* sgr = nullptr);
