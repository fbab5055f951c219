// Files that are not plain files, made in a test's own folder: device nodes of the kinds of
// /dev/null and /dev/full, a block device no driver answers for, a bound Unix socket, and a
// reader at a FIFO. The system's own /dev is never used. Each maker is false where the machine
// does not allow making (or opening) such a node there: the test then skips.
#pragma once
#include <filesystem>
#include <string>
#include <thread>

bool make_null_device(const std::filesystem::path& p);   // c 1 3, mode 666
bool make_full_device(const std::filesystem::path& p);   // c 1 7, mode 666: every write fails, ENOSPC
// A block device node whose major number no driver of this machine has: even a write that went
// wrong could reach no disk.
bool make_unused_block_device(const std::filesystem::path& p);
bool make_socket(const std::filesystem::path& p);        // left bound, nobody listening
bool make_fifo(const std::filesystem::path& p);
// One of each in dir, named NULL, FULL, BLOCK, SOCK, FIFO and LONELY (a FIFO for nobody to
// read), each with suffix: false where the machine does not allow them there.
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

#define SKIP_UNLESS(made) \
    if (!(made)) GTEST_SKIP() << "this machine does not allow " #made " in a temporary folder"
