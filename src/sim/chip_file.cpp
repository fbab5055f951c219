#include "sim/chip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// mkdir -p of the folder that holds path.
void make_parent_dirs(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

bool write_all(int fd, const uint8_t* data, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}
}  // namespace

ChipFile::~ChipFile() {
    if (fd >= 0) ::close(fd);
}

bool ChipFile::open(const std::string& path, std::string& error) {
    path_ = path;
    int f = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (f < 0 && errno == ENOENT) {
        make_parent_dirs(path);
        f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (f >= 0) {
            std::memset(bytes, 0, sizeof bytes);
            if (!write_all(f, bytes, sizeof bytes, 0)) {
                error = "cannot write the chip file " + path + ": " + std::strerror(errno);
                ::close(f);
                // A short new file would be refused at every later start: take it away again.
                ::unlink(path.c_str());
                return false;
            }
            fd = f;
            return true;
        }
    }
    if (f < 0) {
        error = "cannot open the chip file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != WORDS) {
        error = "the chip file " + path + " is " + std::to_string(static_cast<long long>(st.st_size)) +
                " bytes; it must be exactly 512 bytes";
        ::close(f);
        return false;
    }
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t r = ::pread(f, bytes + got, sizeof bytes - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = "cannot read the chip file " + path;
            ::close(f);
            return false;
        }
        got += static_cast<size_t>(r);
    }
    fd = f;
    return true;
}

bool ChipFile::put(int address, uint8_t byte) {
    address &= WORDS - 1;
    bytes[address] = byte;
    return fd >= 0 && write_all(fd, &bytes[address], 1, address);
}
