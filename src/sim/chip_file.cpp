#include "sim/chip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder that holds path and every missing one above it. False with the folder
// that could not be made, and why, in error.
bool make_folders_for(const std::string& path, std::string& error) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string folder = path.substr(0, i);
        if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) continue;
        error = "cannot make the folder " + folder + " for the chip file: " + std::strerror(errno);
        return false;
    }
    return true;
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
bool read_all(int fd, std::vector<uint8_t>& into) {
    size_t got = 0;
    while (got < into.size()) {
        const ssize_t r = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}
}  // namespace

ChipFile::ChipFile(const SimChipModel& model) : model_(&model), bytes(static_cast<size_t>(model.words), 0) {}

ChipFile::~ChipFile() {
    if (fd >= 0) ::close(fd);
}

namespace {
// What a file of this type is, for a message.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "an unknown kind of file";
}

// A chip file of another size than the chip in the socket: its size, the type whose it may be,
// and what the type in the socket holds.
std::string size_refusal(const std::string& path, long long size, const SimChipModel& model) {
    std::string text = "the chip file " + path + " is " + std::to_string(size) + " bytes";
    if (const SimChipModel* other = sim_chip_model_of_words(size)) text += std::string(", an ") + other->type + "'s";
    return text + "; it must be exactly " + std::to_string(model.words) + " bytes for the " + model.type +
           " in the socket (BPROM_SIM_TYPE)";
}

std::string link_text(const std::string& path) {
    char to[4096];
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    return n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string("?");
}

// Why path cannot be the chip file, looked at without opening it (a FIFO would block a read,
// a device might do anything); "" when it is a regular file or a link to one.
std::string refusal(const std::string& path) {
    struct stat link {}, st {};
    if (::lstat(path.c_str(), &link) != 0) return "";   // the open says why
    if (::stat(path.c_str(), &st) != 0) {
        if (S_ISLNK(link.st_mode) && (errno == ENOENT || errno == ENOTDIR))
            return "the chip file " + path + " is a symbolic link to nothing (" + link_text(path) + " does not exist)";
        return "";
    }
    if (S_ISREG(st.st_mode)) return "";
    return "the chip file " + path + (S_ISLNK(link.st_mode) ? " is a symbolic link to " : " is ") +
           kind_of(st.st_mode) + ", not a regular file";
}

// A new blank chip file, made only where nothing (not even a link) has the name; its folder
// too when make_folder says so.
int create_blank(const std::string& path, bool make_folder, std::vector<uint8_t>& bytes, std::string& error) {
    if (make_folder && !make_folders_for(path, error)) return -1;
    const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f < 0) {
        const int cause = errno;
        struct stat st {};
        if (cause == ENOENT && ::stat(folder_of(path).c_str(), &st) != 0)
            error = "cannot make the chip file " + path + ": its folder " + folder_of(path) + " does not exist";
        else
            error = "cannot make the chip file " + path + ": " + std::strerror(cause);
        return -1;
    }
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!write_all(f, bytes.data(), bytes.size(), 0)) {
        error = "cannot write the chip file " + path + ": " + std::strerror(errno);
        ::close(f);
        // A short new file would be refused at every later start: take it away again.
        ::unlink(path.c_str());
        return -1;
    }
    return f;
}
}  // namespace

bool ChipFile::open(const std::string& path, std::string& error, bool make_folder) {
    path_ = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        fd = create_blank(path, make_folder, bytes, error);
        return fd >= 0;
    }
    error = refusal(path);
    if (!error.empty()) return false;
    // Non-blocking all the same: something swapped in after the look must not hang the start.
    const int f = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        error = "cannot open the chip file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the chip file " + path + " is not a regular file";
        ::close(f);
        return false;
    }
    if (st.st_size != words()) {
        error = size_refusal(path, static_cast<long long>(st.st_size), *model_);
        ::close(f);
        return false;
    }
    if (!read_all(f, bytes)) {
        error = "cannot read the chip file " + path;
        ::close(f);
        return false;
    }
    fd = f;
    return true;
}

bool ChipFile::reload(std::string& error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size != words()) {
        error = "the chip file " + path_ + " is no longer " + std::to_string(words()) + " bytes";
        return false;
    }
    std::vector<uint8_t> fresh(bytes.size());
    if (!read_all(fd, fresh)) {
        error = "cannot read the chip file " + path_;
        return false;
    }
    bytes = std::move(fresh);
    return true;
}

bool ChipFile::identity(uint64_t& device, uint64_t& inode) const {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool ChipFile::put(int address, uint8_t byte) {
    address &= words() - 1;
    bytes[static_cast<size_t>(address)] = byte;
    return fd >= 0 && write_all(fd, &bytes[static_cast<size_t>(address)], 1, address);
}
