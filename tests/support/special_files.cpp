/*
 * Makes special files for tests and reads what is written to a FIFO. The makers report failure as
 * false, so that a test can skip, and make_one_of_each_kind chains them. FifoReader collects on a
 * thread of its own; done() closes its own writer, joins the thread and only then hands over the
 * text, which is why got_ needs no lock.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

namespace {
bool make_char_device(const std::filesystem::path& p, unsigned major_number, unsigned minor_number) {
    if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)) != 0) return false;
    ::chmod(p.c_str(), 0666);   // whatever the umask
    // Making the node is not enough: a file system mounted without device support refuses to open
    // it. Such a node is removed again.
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(p.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

// The block majors that drivers of this machine have.
std::set<unsigned> block_majors_in_use() {
    std::set<unsigned> in_use;
    std::ifstream devices("/proc/devices");
    bool block = false;
    for (std::string line; std::getline(devices, line);) {
        if (line.rfind("Block devices:", 0) == 0) block = true;
        else if (line.rfind("Character devices:", 0) == 0) block = false;
        else if (block && !line.empty()) in_use.insert(static_cast<unsigned>(std::stoul(line)));
    }
    return in_use;
}
}  // namespace

bool make_null_device(const std::filesystem::path& p) { return make_char_device(p, 1, 3); }
bool make_full_device(const std::filesystem::path& p) { return make_char_device(p, 1, 7); }

bool make_unused_block_device(const std::filesystem::path& p) {
    const std::set<unsigned> in_use = block_majors_in_use();
    if (in_use.empty()) return false;   // cannot tell which are free
    // The numbers set aside for local and experimental use.
    for (unsigned major_number = 240; major_number <= 254; ++major_number)
        if (!in_use.count(major_number))
            return ::mknod(p.c_str(), S_IFBLK | 0600, makedev(major_number, 0)) == 0;
    return false;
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
    // Stops at the first failure; nodes made before it stay in dir.
    return make_null_device(dir / ("NULL" + suffix)) && make_full_device(dir / ("FULL" + suffix)) &&
           make_unused_block_device(dir / ("BLOCK" + suffix)) && make_socket(dir / ("SOCK" + suffix)) &&
           make_fifo(dir / ("FIFO" + suffix)) && make_fifo(dir / ("LONELY" + suffix));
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
