/*
 * Runs a program in a tmux server of its own and reads the screen back as cells. start() writes a
 * configuration and a script into the session's folder; the script leaves a pid file there and,
 * when the program ends, prints a marker line on the screen. end_program() works from the pid file
 * and wait_for_exit() from the marker. The tmux commands go through run(), which blocks until the
 * client ends. Nothing reports a change of the screen, so the wait functions capture it again and
 * again, with 20 ms between, until their condition holds or the time is up.
 */
#include "support/tmux_session.h"

#include "support/run_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The script prints the status and the terminal's verdict after this, as in "[program ended rc=3
// tty=same]". wait_for_exit() parses that line, so the printf in start() and the parsing have to
// change together.
const char* const END_MARK = "[program ended rc=";

// Runs argv with the test's environment minus TMUX (so a test run inside tmux works);
// collects standard output.
int run(const std::vector<std::string>& argv, std::string* out) {
    // The result is the exit status, 127 when the command could not be executed, and -1 when no
    // pipe or child could be made or a signal ended the child.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMUX=", 5) != 0) env.emplace_back(*e);
    // These hold pointers into the strings of env and argv_copy, so each of those vectors is
    // complete before its addresses are taken and must not grow afterwards. execvpe needs the null
    // pointer at the end of both lists.
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // While the parent held the write end open, the read loop would never see the end of the
    // output. The loop comes before waitpid because a child with more output than the pipe holds
    // blocks until somebody reads it.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counts the bytes that do not continue a character, so a two-byte letter counts once.
// wait_for_text() needs this number of cells, not the number of bytes.
size_t utf8_length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void apply_sgr(const std::string& params, TermCell& st) {
    // Codes apply from left to right to the state that earlier sequences left: "1;31" gives bold
    // with foreground 1. An empty item counts as 0, so a sequence without parameters resets
    // everything.
    std::vector<int> p;
    std::stringstream ss(params);
    std::string item;
    while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    if (p.empty()) p.push_back(0);
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0) {
            st.fg = st.bg = -1;
            st.bold = st.blink = st.reverse = false;
        } else if (v == 1) {
            st.bold = true;
        } else if (v == 5) {
            st.blink = true;
        } else if (v == 7) {
            st.reverse = true;
        } else if (v == 22) {
            st.bold = false;
        } else if (v == 25) {
            st.blink = false;
        } else if (v == 27) {
            st.reverse = false;
        } else if (v >= 30 && v <= 37) {
            st.fg = v - 30;
        } else if (v >= 40 && v <= 47) {
            st.bg = v - 40;
        } else if (v >= 90 && v <= 97) {
            // The bright colours follow the eight plain ones: 94 becomes 12.
            st.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            st.bg = v - 100 + 8;
        } else if (v == 39) {
            st.fg = -1;
        } else if (v == 49) {
            st.bg = -1;
        } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? st.fg : st.bg) = p[i + 2];
            // Steps over the 5 and the colour number, which would otherwise be taken as codes of
            // their own: in "38;5;1" they would switch on blink and bold.
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            i += 4;   // direct colour: not used by the program
        }
    }
}

std::atomic<int> session_counter{0};

}  // namespace

std::vector<std::vector<TermCell>> parse_capture(const std::string& text, int cols, TermCell* sgr) {
    std::vector<std::vector<TermCell>> screen(1);
    // Attributes run on across line ends, since a newline does not reset st. With sgr given,
    // parsing starts from its state and leaves the final one there, so a later text can carry on
    // from it.
    TermCell st = sgr ? *sgr : TermCell{};
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            screen.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x1B) {
            if (i + 1 < text.size() && text[i + 1] == '[') {
                // The sequence ends at its first byte from 0x40 to 0x7E. Only a final m changes
                // attributes, other sequences are skipped, and one cut off by the end of the text
                // ends the loop.
                size_t j = i + 2;
                while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
                if (j < text.size() && text[j] == 'm') apply_sgr(text.substr(i + 2, j - i - 2), st);
                i = j + 1;
            } else if (i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == ')')) {
                i += 3;   // character set choice: carries nothing we check
            } else {
                i += 2;
            }
            continue;
        }
        if (c < 0x20) {   // other control bytes (SI, SO, CR) take no cell
            ++i;
            continue;
        }
        // The lead byte tells the length: 0xE2, which begins the box-drawing characters, gives 3.
        // Each character fills one cell, whatever its display width.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        TermCell cell = st;
        cell.ch = text.substr(i, len);
        screen.back().push_back(cell);
        i += len;
    }
    if (sgr) *sgr = st;
    // The newline after the last row has already opened another, empty row; without this, "a\nb\n"
    // would give three rows instead of two.
    if (!text.empty() && text.back() == '\n') screen.pop_back();
    for (auto& row : screen)
        while (static_cast<int>(row.size()) < cols) row.push_back(TermCell{});
    return screen;
}

bool TmuxSession::available() {
    std::string out;
    return run({"tmux", "-V"}, &out) == 0 && out.rfind("tmux", 0) == 0;
}

TmuxSession::TmuxSession() {
    char templ[] = "/tmp/bprom-tmux-XXXXXX";
    const char* made = mkdtemp(templ);
    // When no folder can be made, /tmp itself is used, which is why the destructor compares dir_
    // with it before removing the folder.
    dir_ = made ? made : "/tmp";
    // Beside the run's folder, not in it (tests look at what the program leaves there), and
    // open to every user as /run/lock is, for a program run as another user.
    char lock_templ[] = "/tmp/bprom-locks-XXXXXX";
    if (const char* locks = mkdtemp(lock_templ)) {
        lock_dir_ = locks;
        std::error_code ec;
        std::filesystem::permissions(lock_dir_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
    }
    // The pid tells test processes running side by side apart, and the counter the sessions within
    // one, so that kill-server reaches this session's server alone.
    socket_ = "bprom-test-" + std::to_string(getpid()) + "-" + std::to_string(session_counter++);
}

TmuxSession::~TmuxSession() {
    if (started_) {
        // This order matters: end_program() asks the server for the pane's process and reads the
        // pid file, so the server and the folder must still be there.
        end_program();
        tmux({"kill-server"});
    }
    std::error_code ec;
    if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
    if (!lock_dir_.empty()) std::filesystem::remove_all(lock_dir_, ec);
}

int TmuxSession::tmux(const std::vector<std::string>& args, std::string* out) {
    // -L selects this session's own server, and -f puts the session's configuration in place of
    // the user's. tmux reads it when the server starts.
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", (dir_ / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
}

bool TmuxSession::start(const std::vector<std::string>& argv, int cols, int rows) {
    {
        std::ofstream conf(dir_ / "tmux.conf");
        // Without a status line the pane gets all the rows asked for.
        conf << "set -g status off\nset -g remain-on-exit on\nset -g history-limit 0\n";
    }
    // The wrapper notes the program's pid and, when it ends, its status and whether the
    // terminal's modes came back as they were.
    std::string command = "env";
    // env carries out the removals before the assignments, and those from left to right: a name in
    // both lists ends up set, and the last of several values wins.
    for (const auto& name : unset_) command += " -u " + shell_quote(name);
    for (const auto& [name, value] : env_) command += " " + shell_quote(name + "=" + value);
    // The pid is noted before the prelude, whose limits would otherwise apply to that too.
    command += " sh -c " +
               shell_quote("echo $$ > " + shell_quote((dir_ / "pid").string()) + "; " +
                           (prelude_.empty() ? "" : prelude_ + "; ") + "exec \"$@\"") +
               " sh";
    // These words become "$@" of the inner shell, and the sh before them its $0. The shell's exec
    // keeps the process id, so the pid it noted is that of the command itself.
    for (const auto& a : argv) command += " " + shell_quote(a);
    {
        std::ofstream script(dir_ / "run.sh");
        script << "cd " << shell_quote(dir_.string()) << " || exit 99\n"
               << "before=$(stty -g)\n"
               << command << "\n"
               << "rc=$?\n"
               << "after=$(stty -g)\n"
               << "if [ \"$before\" = \"$after\" ]; then t=same; else t=changed; fi\n"
               << "printf '\\r\\n" << END_MARK << "%s tty=%s]\\r\\n' \"$rc\" \"$t\"\n"
               << "exec sleep 3600\n";   // keep the pane (and its cursor state) for the test to look at
    }
    // Set whatever new-session returns, so that the destructor also stops a server that came up
    // without a usable session.
    started_ = true;
    return tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows),
                 "/bin/sh " + shell_quote((dir_ / "run.sh").string())}) == 0;
}

bool TmuxSession::start_bprom(const std::string& term, int cols, int rows, const std::string& input) {
    std::filesystem::create_directories(dir_ / "C");
    std::filesystem::create_directories(dir_ / "xdg");
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE", "LC_MESSAGES", "ESCDELAY"}) unsetenv(name);
    // The defaults go first, so that what a test set before wins.
    auto set_by_test = std::move(env_);
    // A moved-from vector has no guaranteed content, so it is emptied before the defaults go in.
    env_.clear();
    setenv("TERM", term);
    setenv("BPROM_SPEED", "fast");
    setenv("BPROM_CARD", "sim");
    setenv("BPROM_SIM_CHIP", (dir_ / "socket.chip").string());
    unsetenv("BPROM_SIM_DIP");
    setenv("BPROM_DRIVE_C", (dir_ / "C").string());
    setenv("XDG_DATA_HOME", (dir_ / "xdg").string());
    if (!lock_dir_.empty()) setenv("BPROM_LOCK_DIR", lock_dir_.string());
    env_.insert(env_.end(), set_by_test.begin(), set_by_test.end());
    // sh -c takes the words after its script as $0 and $1, here the binary and the file for
    // standard input, so neither path needs quoting inside the script. The exec keeps the pid
    // noted by start().
    if (!input.empty()) return start({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", binary_, input}, cols, rows);
    return start({binary_}, cols, rows);
}

// With -l the text is sent character by character, so "Enter" types five letters; key() leaves it
// out, and there "Enter" is the key.
void TmuxSession::type(const std::string& literal) { tmux({"send-keys", "-t", "t", "-l", literal}); }
void TmuxSession::key(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }

void TmuxSession::resize(int cols, int rows) {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::vector<TermCell>> TmuxSession::cells() {
    std::string out;
    // -e keeps the colour sequences and -N the spaces at the end of a row, which may carry a
    // background colour.
    tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}, &out);
    int cols = 80;
    std::string w = format("#{pane_width}");
    if (!w.empty()) cols = std::atoi(w.c_str());
    return parse_capture(out, cols);
}

std::vector<std::string> TmuxSession::rows() {
    std::vector<std::string> r;
    for (const auto& row : cells()) {
        std::string line;
        for (const auto& c : row) line += c.ch;
        r.push_back(line);
    }
    return r;
}

std::string TmuxSession::text_of(const std::vector<std::vector<TermCell>>& screen, int col, int row, int len) {
    // Columns and rows count from 1. A place outside the screen gives an empty string, and a
    // stretch that runs past the row's end is cut there.
    if (row < 1 || row > static_cast<int>(screen.size()) || col < 1) return "";
    const auto& r = screen[row - 1];
    std::string s;
    for (int i = col - 1; i < col - 1 + len && i < static_cast<int>(r.size()); ++i) s += r[i].ch;
    return s;
}

std::string TmuxSession::dump() {
    std::string s;
    int n = 1;
    for (const auto& line : rows()) {
        s += (n < 10 ? " " : "") + std::to_string(n) + "|" + line + "|\n";
        ++n;
    }
    return s;
}

bool TmuxSession::wait_until(const std::function<bool()>& cond, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition is tested before the clock, so even a timeout of 0 gives it one try.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pause_briefly();
    }
}

bool TmuxSession::wait_for_text(int col, int row, const std::string& expected, int timeout_ms) {
    return wait_until([&] { return text_of(cells(), col, row, static_cast<int>(utf8_length(expected))) == expected; },
                      timeout_ms);
}

bool TmuxSession::wait_for_text_anywhere(const std::string& expected, int timeout_ms) {
    return wait_until(
        [&] {
            for (const auto& line : rows())
                if (line.find(expected) != std::string::npos) return true;
            return false;
        },
        timeout_ms);
}

TermExit TmuxSession::wait_for_exit(int timeout_ms) {
    TermExit result;
    wait_until(
        [&] {
            for (const auto& line : rows()) {
                size_t at = line.find(END_MARK);
                // The closing bracket shows that the whole marker has been drawn; until then the
                // next capture is awaited. From "3 tty=same]" atoi takes the 3 and stops at the
                // space.
                if (at == std::string::npos || line.find(']', at) == std::string::npos) continue;
                std::string rest = line.substr(at + std::strlen(END_MARK));
                result.ended = true;
                result.code = std::atoi(rest.c_str());
                result.tty_same = rest.find("tty=same") != std::string::npos;
                return true;
            }
            return false;
        },
        timeout_ms);
    return result;
}

std::string TmuxSession::lines_before_exit() {
    std::string captured;
    tmux({"capture-pane", "-p", "-J", "-t", "t"}, &captured);   // -J: a wrapped line comes back whole
    std::string text;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);) {
        if (line.find(END_MARK) != std::string::npos) break;
        const size_t used = line.find_last_not_of(' ');
        text += line.substr(0, used == std::string::npos ? 0 : used + 1) + "\n";
    }
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
    // A text of blank lines has shrunk to one newline by now and counts as empty; "ab\n\n\n" comes
    // back as "ab\n".
    return text == "\n" ? "" : text;
}

std::string TmuxSession::format(const std::string& fmt) {
    std::string out;
    tmux({"display-message", "-p", "-t", "t", fmt}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

namespace {
// Fields of /proc/PID/stat after the command's name: the state, and the session id; false when
// the process is gone. Read with stdio: a process that ends while its file is read fails the
// read (ESRCH), which a file stream would throw out of a destructor.
bool process_state(int pid, char& state, long& session) {
    std::string stat;
    if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        char piece[512];
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) stat.append(piece, n);
        std::fclose(f);
    }
    // The command's name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one. A file that could not be opened leaves stat empty and gives
    // false here.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 1));
    long parent = 0, group = 0;
    return static_cast<bool>(rest >> state >> parent >> group >> session);
}

bool running(int pid) {
    char state = 0;
    long session = 0;
    // A process that has ended but is not yet reaped still has its entry in /proc; counting it as
    // running would make end_program() wait out its deadline.
    return process_state(pid, state, session) && state != 'Z' && state != 'X';
}
}  // namespace

void TmuxSession::end_program() {
    int pid = -1;
    std::ifstream(dir_ / "pid") >> pid;
    // Only the program of this pane: its session is the pane's (a number the system gave to
    // another process since would be in another session).
    char state = 0;
    long session = 0;
    // pane_pid is the process tmux started in the pane, which leads a session of its own, so its
    // pid is also the session id. No answer from tmux gives 0, and nothing is signalled.
    const long pane = std::atol(format("#{pane_pid}").c_str());
    if (pid <= 0 || pane <= 0 || !process_state(pid, state, session) || session != pane) return;
    // SIGTERM lets the program finish in its own way; SIGKILL follows only if it still runs after
    // ten seconds.
    for (int sig : {SIGTERM, SIGKILL}) {
        if (!running(pid)) return;
        ::kill(pid, sig);
        // A program stopped by job control takes the signal once it goes on. Only then: a
        // SIGCONT that comes while LeakSanitizer's check at exit holds the program stopped
        // undoes the stop that check waits for.
        if (process_state(pid, state, session) && state == 'T') ::kill(pid, SIGCONT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (running(pid) && std::chrono::steady_clock::now() < deadline) pause_briefly();
    }
}

int TmuxSession::program_pid() {
    int pid = -1;
    // start() can return before the script has written the pid, so the file may be absent or empty
    // at first. If no number comes within five seconds the result is not positive, which
    // program_alive() treats as not running.
    wait_until(
        [&] {
            std::ifstream in(dir_ / "pid");
            return static_cast<bool>(in >> pid);
        },
        5000);
    return pid;
}

bool TmuxSession::program_alive() {
    const int pid = program_pid();
    return pid > 0 && running(pid);
}

void TmuxSession::kill_window() { tmux({"kill-window", "-t", "t"}); }
