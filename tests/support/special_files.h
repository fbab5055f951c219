// Files that are not plain files, made in a test's own folder: a character and a block device
// node, both with /dev/null's numbers (1, 3) and no other, a bound Unix socket, a reader at a
// FIFO and a reader that leaves it. The system's own /dev is never used. Each maker is false
// where the machine does not allow making (or opening) such a node there: the test then skips.
#pragma once
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

bool make_null_device(const std::filesystem::path& p);   // c 1 3, mode 666
// b 1 3, mode 600: what a test looks at is that a block device is refused before it is opened.
bool make_block_device(const std::filesystem::path& p);
bool make_socket(const std::filesystem::path& p);        // left bound, nobody listening
bool make_fifo(const std::filesystem::path& p);
// One of each in dir, named NULL, BLOCK, SOCK, and the FIFOs FIFO, LONELY (for nobody to read)
// and GONE (for a FifoReaderThatLeaves), each with suffix: false where the machine does not
// allow them there.
bool make_one_of_each_kind(const std::filesystem::path& dir, const std::string& suffix);

// A reader at a FIFO from its construction on: what any number of writers write, collected
// until done() (a writer of its own keeps it from seeing the end before then).
class FifoReader {
public:
    explicit FifoReader(const std::filesystem::path& fifo);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    bool reading() const { return read_fd_ >= 0; }
    // Everything written so far; the reader is gone after it.
    std::string done();

private:
    int read_fd_ = -1, hold_fd_ = -1;
    std::string got_;
    std::thread thread_;
};

// A reader at a FIFO that leaves when a writer comes: the writer's open finds a reader, and its
// writes then fail with EPIPE, whatever their size and however soon they come, since the pipe
// is kept full until the reader has gone. The case of a device written in place whose write
// fails, with no device node. While it lives, a SIGPIPE that reaches the test's process is
// counted instead of ending it (a writer of the program's own lets none through).
class FifoReaderThatLeaves {
public:
    explicit FifoReaderThatLeaves(const std::filesystem::path& fifo);
    ~FifoReaderThatLeaves();
    FifoReaderThatLeaves(const FifoReaderThatLeaves&) = delete;
    FifoReaderThatLeaves& operator=(const FifoReaderThatLeaves&) = delete;
    bool reading() const { return reading_; }
    // Whether a writer came, and the reader left, before now.
    bool writer_came() const { return writer_came_; }
    int broken_pipe_signals() const;

private:
    std::filesystem::path fifo_;
    int read_fd_ = -1;
    bool reading_ = false;
    std::atomic<bool> writer_came_{false};
    std::thread thread_;
    struct sigaction old_pipe_ {};
};

#define SKIP_UNLESS(made) \
    if (!(made)) GTEST_SKIP() << "this machine does not allow " #made " in a temporary folder"
