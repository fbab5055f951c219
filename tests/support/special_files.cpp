#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// /dev/null's numbers, the only ones a node of a test has: as a character device they take any
// write and give nothing; as a block device they are a RAM disk's (block major 1), never a disk
// that holds anything, and nothing at all where no RAM disk is loaded.
dev_t null_numbers() { return makedev(1, 3); }
}  // namespace

bool make_null_device(const std::filesystem::path& p) {
    if (::mknod(p.c_str(), S_IFCHR | 0666, null_numbers()) != 0) return false;
    ::chmod(p.c_str(), 0666);   // whatever the umask
    // A folder mounted nodev keeps the node from being opened.
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(p.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

bool make_block_device(const std::filesystem::path& p) {
    return ::mknod(p.c_str(), S_IFBLK | 0600, null_numbers()) == 0;
}

bool make_socket(const std::filesystem::path& p) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminating null needs a place.
    if (p.native().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, p.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // Closing the descriptor leaves the socket's file in the folder.
    return bound;
}

bool make_fifo(const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }

bool make_one_of_each_kind(const std::filesystem::path& dir, const std::string& suffix) {
    return make_null_device(dir / ("NULL" + suffix)) && make_block_device(dir / ("BLOCK" + suffix)) &&
           make_socket(dir / ("SOCK" + suffix)) && make_fifo(dir / ("FIFO" + suffix)) &&
           make_fifo(dir / ("LONELY" + suffix)) && make_fifo(dir / ("GONE" + suffix));
}

FifoReader::FifoReader(const std::filesystem::path& fifo) {
    // Counted as a reader at once, so a writer's non-blocking open finds it; the own writer
    // keeps the reads waiting instead of ending while nobody else has it open.
    read_fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0) return;
    // Does not block, because the read end is already open.
    hold_fd_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this] {
        char buf[4096];
        // read returns 0 only once no writer is left, this object's own included.
        for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) got_.append(buf, static_cast<size_t>(n));
    });
}

std::string FifoReader::done() {
    // Must come before the join, or the thread would wait in read for good. Writers elsewhere have
    // to close as well before the join returns.
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
    if (thread_.joinable()) thread_.join();
    if (read_fd_ >= 0) ::close(read_fd_);
    read_fd_ = -1;
    return got_;
}

// A second call after done() is harmless: the descriptors are -1 and the thread is already joined.
FifoReader::~FifoReader() { done(); }

namespace {
volatile sig_atomic_t broken_pipes = 0;
void count_broken_pipe(int) { broken_pipes = broken_pipes + 1; }
}  // namespace

FifoReaderThatLeaves::FifoReaderThatLeaves(const std::filesystem::path& fifo) : fifo_(fifo) {
    broken_pipes = 0;
    struct sigaction count {};
    count.sa_handler = count_broken_pipe;
    sigemptyset(&count.sa_mask);
    ::sigaction(SIGPIPE, &count, &old_pipe_);
    read_fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0) return;
    // Filled by a writer of its own, which then goes: the pipe keeps the bytes while the
    // reader has it open, and a writer after it can put nothing in.
    const int fill = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fill < 0) {
        ::close(read_fd_);
        read_fd_ = -1;
        return;
    }
    const char page[4096] = {};
    while (::write(fill, page, sizeof page) > 0) continue;
    const bool full = errno == EAGAIN;
    ::close(fill);
    if (!full) {
        ::close(read_fd_);
        read_fd_ = -1;
        return;
    }
    reading_ = true;
    thread_ = std::thread([this] {
        // A blocking open for reading returns once a writer has the FIFO open (at once when
        // one has it already); both ends of the reader then go.
        const int met = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        writer_came_ = true;
        if (met >= 0) ::close(met);
        ::close(read_fd_);
    });
}

int FifoReaderThatLeaves::broken_pipe_signals() const { return broken_pipes; }

FifoReaderThatLeaves::~FifoReaderThatLeaves() {
    if (thread_.joinable()) {
        // A writer of its own, for a reader still waiting for one: held until it has left.
        const int own = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (own >= 0) ::close(own);
    }
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
}
