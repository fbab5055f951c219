// The writer of every log: a line goes in whole or not at all. A write past the file-size
// limit is cut back to where it began, a fragment an earlier writer left gets its line end
// before the next line, a FIFO whose reader has gone fails the write without the signal that
// would end the process, and writers of their own (processes) at once never tear each other's
// lines. Where a signal's default action is what is tested, the writer runs in a child.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/append_log.h"
#include "support/file_content.h"
#include "support/fixture.h"
#include "support/other_users.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace {

// What the child's body returns as its exit status; a signal that ended it as 128 + n.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every signal's disposition and the mask as a fresh process has them, for the child.
void default_signals() {
    for (int sig : {SIGPIPE, SIGXFSZ}) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool pending(int sig) {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

// A file-size limit for the rest of the child's life.
bool limit_file_size(rlim_t bytes) {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &r) == 0;
}

// Lines of the given length in all, line end included, that say their own length.
std::string line_of(const std::string& tag, size_t length) {
    std::string line = tag + " " + std::to_string(length) + " ";
    line.resize(length - 1, 'x');
    return line + "\n";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AppendLog : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        log = tmp / "tray.log";
    }
    // text appended to the log through a descriptor of its own, as each program has one.
    bool append(const std::string& text, std::string& error) const {
        const int fd = append_log_open(log.string(), "the log", error);
        if (fd < 0) return false;
        const bool ok = append_log_write(fd, text, error);
        append_log_close(fd);
        return ok;
    }
    void put(const std::string& content) const { std::ofstream(log, std::ios::binary) << content; }
    fs::path log;
};

}  // namespace

// A fragment without its line end, as a writer killed in the middle leaves one, is ended
// before the next line, which thus stands on a line of its own; a log that ends its lines, or
// is empty, is appended to as it is.
TEST_F(AppendLog, AFragmentGetsItsLineEndBeforeTheNextLine) {
    const struct {
        std::string before, after;
    } cases[] = {
        {"", "{\"n\":2}\n"},
        {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
        {"{\"time\":\"2026-12-29T18:", "{\"time\":\"2026-12-29T18:\n{\"n\":2}\n"},
        {"\n", "\n{\"n\":2}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        std::string error;
        EXPECT_TRUE(append("{\"n\":2}\n", error)) << error;
        EXPECT_EQ(file_content(log), c.after);
    }
}

// A regular log is opened for reading and appending, so that the writer reads its last byte
// through its own descriptor; a FIFO and a device only for writing (a FIFO read-write would
// be its own reader). A log its user may write but not read is opened write-only: the line
// goes in, and a fragment before it is left as it is.
TEST_F(AppendLog, ARegularLogIsOpenedForReadingTooAndAFifoOrADeviceForWritingOnly) {
    const auto access_of = [](int fd) { return ::fcntl(fd, F_GETFL) & O_ACCMODE; };
    std::string error;
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "an existing log" : "a new log");
        if (exists) put("{\"n\":1}\n");
        const int fd = append_log_open(log.string(), "the log", error);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(access_of(fd), O_RDWR);
        append_log_close(fd);
        fs::remove(log);
    }
    const fs::path fifo = tmp / "fifo", null = tmp / "null";
    if (make_fifo(fifo)) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int fd = append_log_open(fifo.string(), "the log", error);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(access_of(fd), O_WRONLY);
        append_log_close(fd);
        ::close(reader);
        // Without a reader it is refused, as read-write it would not be.
        EXPECT_LT(append_log_open(fifo.string(), "the log", error), 0);
        EXPECT_EQ(error, "the log " + fifo.string() + " is a FIFO that nobody reads");
    }
    if (make_null_device(null)) {
        const int fd = append_log_open(null.string(), "the log", error);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(access_of(fd), O_WRONLY);
        append_log_close(fd);
    }
    if (geteuid() != 0) return;   // a user other than the log's needs root to be had
    const uint32_t writer = free_uid(0);
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::others_exec);
    put("{\"time\":\"2026-12-29T18:");
    ASSERT_EQ(::chown(log.c_str(), writer, writer), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0200), 0);
    const int status = in_child([&] {
        if (::setgid(writer) != 0 || ::setuid(writer) != 0) return 10;
        std::string why;
        const int fd = append_log_open(log.string(), "the log", why);
        if (fd < 0) return 11;
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) return 12;
        return append_log_write(fd, "{\"n\":2}\n", why) ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(file_content(log), "{\"time\":\"2026-12-29T18:{\"n\":2}\n");
}

// Past the file-size limit, in a child whose SIGXFSZ has its default action (which would end
// it): the part of the line that went in is cut off again, the log is as it was, the message
// says so, and the next writer without the limit appends a whole line. A log already at the
// limit takes nothing; a fragment before the limit is left as it was, and ended by the next.
TEST_F(AppendLog, AWritePastTheFileSizeLimitIsCutBackToWhereItBegan) {
    const std::string ours = line_of("ours", 300);
    const struct {
        const char* name;
        std::string before;
        rlim_t limit;
        const char* says;
    } cases[] = {
        {"part of it fits", line_of("earlier", 1001), 1024,
         "File too large after 23 of 300 bytes, which were cut off again; the line is not in it"},
        {"none of it fits", line_of("earlier", 1024), 1024, "File too large; the line is not in it"},
        {"after a fragment", std::string(1001, 'f'), 1024,
         "File too large after 23 of 301 bytes, which were cut off again; the line is not in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        const fs::path said = tmp / "said";
        const int status = in_child([&] {
            default_signals();
            if (!limit_file_size(c.limit)) return 10;
            std::string error;
            if (append(ours, error)) return 11;
            std::ofstream(said) << error;
            return pending(SIGXFSZ) ? 12 : 0;
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(file_content(said), c.says);
        EXPECT_EQ(file_content(log), c.before);
        std::string error;
        ASSERT_TRUE(append(ours, error)) << error;
        const std::string fragment_ended = c.before.back() == '\n' ? c.before : c.before + "\n";
        EXPECT_EQ(file_content(log), fragment_ended + ours);
    }
}

// A FIFO whose reader has gone: the write fails with EPIPE in a child whose SIGPIPE has its
// default action, the child lives on, no SIGPIPE is left pending and the mask is as it was. A
// SIGPIPE the caller had blocked and pending before stays pending: it is the caller's.
TEST_F(AppendLog, AFifoWhoseReaderHasGoneFailsTheWriteWithoutSigpipe) {
    const fs::path fifo = tmp / "fifo";
    SKIP_UNLESS(make_fifo(fifo));
    for (const bool pending_before : {false, true}) {
        SCOPED_TRACE(pending_before ? "a SIGPIPE pending before" : "none pending before");
        const fs::path said = tmp / "said";
        const int status = in_child([&] {
            default_signals();
            std::string error;
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int fd = append_log_open(fifo.string(), "the log", error);
            if (reader < 0 || fd < 0) return 10;
            if (!append_log_write(fd, "{\"n\":1}\n", error)) return 11;
            char got[16] = {};
            if (::read(reader, got, sizeof got) != 8 || std::string(got) != "{\"n\":1}\n") return 12;
            ::close(reader);
            sigset_t pipe_only, mask;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            if (pending_before) {
                sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
                raise(SIGPIPE);
            }
            if (append_log_write(fd, "{\"n\":2}\n", error)) return 13;
            std::ofstream(said) << error;
            if (pending(SIGPIPE) != pending_before) return 14;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            if (sigismember(&mask, SIGPIPE) != (pending_before ? 1 : 0)) return 15;
            return 0;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(file_content(said), "Broken pipe (nobody reads it any more); the line is not in it");
    }
}

// A lock another program holds for a moment is waited for, and the line goes in after it.
TEST_F(AppendLog, ALockHeldForAMomentIsWaitedFor) {
    put("{\"n\":1}\n");
    const int other = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream(log, std::ios::app | std::ios::binary) << "{\"n\":2}\n";   // its line, under its lock
        ::flock(other, LOCK_UN);
    });
    std::string error;
    EXPECT_TRUE(append("{\"n\":3}\n", error)) << error;
    release.join();
    ::close(other);
    EXPECT_EQ(file_content(log), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
}

// Writers of their own at once, with lines of many lengths (past the pipe's atomic size too),
// and one of them with a file-size limit that half of each of its lines passes, cutting back
// its own failed writes: every line of the others is in the log once and whole, none of the
// limited one's, and no line is torn.
TEST_F(AppendLog, WritersAtOnceNeverTearALine) {
    put("");
    constexpr int WRITERS = 4, LINES = 150;
    std::vector<pid_t> pids;
    for (int w = 0; w <= WRITERS; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            default_signals();
            const bool limited = w == WRITERS;
            for (int i = 0; i < LINES; ++i) {
                std::string error;
                const size_t length = 40 + static_cast<size_t>((i * 7919 + w * 104729) % 9000);
                // Half of the line fits where the log ends now; by the write, others may have
                // filled even that.
                if (limited && !limit_file_size(static_cast<rlim_t>(fs::file_size(log) + length / 2))) _exit(10);
                const std::string tag = (limited ? "limited" : "w" + std::to_string(w)) + "." + std::to_string(i);
                if (append(line_of(tag, length), error) == limited) _exit(11);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<std::string, int> seen;
    const std::string text = file_content(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : lines_of(text)) {
        std::istringstream fields(line);
        std::string tag;
        size_t length = 0;
        fields >> tag >> length;
        EXPECT_EQ(line.size() + 1, length) << line.substr(0, 60);
        EXPECT_EQ(line.find_first_not_of('x', line.find(' ', tag.size() + 1) + 1), std::string::npos)
            << line.substr(0, 60);
        ++seen[tag];
    }
    for (int i = 0; i < LINES; ++i) {
        for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(seen["w" + std::to_string(w) + "." + std::to_string(i)], 1);
        EXPECT_EQ(seen.count("limited." + std::to_string(i)), 0u);
    }
}
