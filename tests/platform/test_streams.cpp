// The standard streams: closed ones made safe at start, a terminal's width, a path that names a
// stream's own file, the bytes left in a regular file, and the program's own terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process/streams.h"

namespace fs = std::filesystem;

// In a child, so that the test's own descriptors stay: each of 0-2 that was closed holds
// /dev/null read-only afterwards (a write fails, nothing opened later takes the number), and
// is remembered as closed; an open one is left as it is.
TEST(Streams, ClosedStandardDescriptorsGetANullThatTakesNoWrite) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int keep = dup(2);
        close(0);
        close(1);
        streams_open_closed();
        int failed = 0;
        failed |= (fcntl(0, F_GETFD) == -1) << 0;
        failed |= (write(1, "x", 1) != -1 || errno != EBADF) << 1;
        failed |= (!stream_was_closed(0) || !stream_was_closed(1) || stream_was_closed(2)) << 2;
        const int next = open("/dev/null", O_RDONLY);
        failed |= (next <= 2) << 3;
        failed |= (fcntl(2, F_GETFD) == -1) << 4;
        (void)keep;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, by bit: " << WEXITSTATUS(status);
}

TEST(Streams, APathNamesAStreamsOwnFileUnderAnyOfItsNames) {
    char templ[] = "/tmp/bprom-streams-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const fs::path dir = templ;
    std::FILE* f = std::fopen((dir / "file").c_str(), "w+");
    ASSERT_NE(f, nullptr);
    fs::create_symlink(dir / "file", dir / "link");
    std::fputs("0123456789", f);
    std::fflush(f);
    std::FILE* other = std::fopen((dir / "other").c_str(), "w");
    EXPECT_TRUE(stream_is_file(f, (dir / "file").string()));
    EXPECT_TRUE(stream_is_file(f, (dir / "link").string()));
    EXPECT_TRUE(stream_is_file(f, "/proc/self/fd/" + std::to_string(fileno(f))));
    EXPECT_FALSE(stream_is_file(other, (dir / "file").string()));
    EXPECT_FALSE(stream_is_file(f, (dir / "missing").string()));
    // The bytes left from where the stream stands; none for what is no regular file.
    std::fseek(f, 4, SEEK_SET);
    EXPECT_EQ(stream_bytes_left(f), 6);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::FILE* p = fdopen(pipe_fds[0], "r");
    EXPECT_EQ(stream_bytes_left(p), -1);
    std::fclose(p);
    close(pipe_fds[1]);
    std::fclose(other);
    std::fclose(f);
    fs::remove_all(dir);
}

// A terminal's width, and which terminal is the program's own (on a standard descriptor).
TEST(Streams, ATerminalsWidthAndTheProgramsOwnTerminal) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 12;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::FILE* tty = fdopen(dup(slave), "w");
    ASSERT_NE(tty, nullptr);
    EXPECT_EQ(stream_terminal_columns(tty), 40);
    std::FILE* plain = std::tmpfile();
    EXPECT_EQ(stream_terminal_columns(plain), 0);
    std::fclose(plain);

    const bool own_before = descriptor_is_own_terminal(slave);
    const int saved = dup(0);
    dup2(slave, 0);
    const bool own_on_input = descriptor_is_own_terminal(slave);
    dup2(saved, 0);
    close(saved);
    EXPECT_FALSE(own_before);
    EXPECT_TRUE(own_on_input);
    std::fclose(tty);
    close(master);
    close(slave);
}
