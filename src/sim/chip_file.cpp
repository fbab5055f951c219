#include "sim/chip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/pc/safe_path.h"

namespace {
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder that holds path and every missing one above it. False with the folder
// that could not be made, and why, in error.
bool make_folders_for(const std::string& path, std::string& error) {
    std::string folder, why;
    if (path.find('/') == std::string::npos || safe_make_folders(folder_of(path), 0755, folder, why)) return true;
    error = "cannot make the folder " + folder + " for the chip file: " + why;
    return false;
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
    write_held();
    if (fd >= 0) ::close(fd);
}

namespace {
// What a file of this type is, for a message.
const char* kind_of(unsigned mode) {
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

// Why what the walk found cannot be the chip file, looked at without opening it (a FIFO would
// block a read, a device might do anything); "" when it is a regular file, or nothing yet.
std::string refusal(const SafePath& where, const std::string& path) {
    if (!where.exists()) {
        if (!where.last_was_link()) return "";
        return "the chip file " + path + " is a symbolic link to nothing (" + where.last_link() + " does not exist)";
    }
    if (S_ISREG(where.mode())) return "";
    return "the chip file " + path + (where.last_was_link() ? " is a symbolic link to " : " is ") +
           kind_of(where.mode()) + ", not a regular file";
}

// A new blank chip file, made whole under a temporary name and only then put at the name while
// nothing has it: of programs that start together the first one's file is everybody's. -1 with
// errno EEXIST when another was first; -1 with the line in error otherwise.
int create_blank(SafePath& where, const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::string temp;
    int lock = -1;
    const int f = where.make_temp(SAFE_TEMP_PREFIX, 0644, temp, lock);
    if (f < 0) {
        error = "cannot make the chip file " + path + ": " + std::strerror(errno);
        return -1;
    }
    std::fill(bytes.begin(), bytes.end(), 0);
    const bool written = write_all(f, bytes.data(), bytes.size(), 0);
    const int cause = errno;
    const bool installed = written && where.install(temp);
    const int install_cause = errno;
    if (lock >= 0) ::close(lock);
    if (installed) return f;
    where.remove(temp);
    ::close(f);
    if (!written) {
        error = "cannot write the chip file " + path + ": " + std::strerror(cause);
        return -1;
    }
    errno = install_cause;
    if (install_cause != EEXIST) error = "cannot make the chip file " + path + ": " + std::strerror(install_cause);
    return -1;
}
}  // namespace

bool ChipFile::open(const std::string& path, std::string& error, bool make_folder) {
    path_ = path;
    if (make_folder && !make_folders_for(path, error)) return false;
    SafePath where;
    // Twice at most: a file that another program made first is opened the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (where.walk(path, true)) {
        case SafePath::Walk::ok: break;
        case SafePath::Walk::refused: error = where.refusal_line("the chip file", path); return false;
        case SafePath::Walk::failed:
            if (errno == ENOENT)
                error = "cannot make the chip file " + path + ": its folder " + folder_of(path) + " does not exist";
            else
                error = "cannot open the chip file " + path + ": " + std::strerror(errno);
            return false;
        }
        error = refusal(where, path);
        if (!error.empty()) return false;
        if (where.exists()) break;
        fd = create_blank(where, path, bytes, error);
        if (fd >= 0) return true;
        if (errno != EEXIST) return false;
    }
    // Non-blocking all the same: something swapped in after the look must not hang the start.
    const int f = where.open(O_RDWR | O_NONBLOCK, 0);
    if (f < 0) {
        error = where.refused() ? where.refusal_line("the chip file", path)
                                : "cannot open the chip file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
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
    write_held();   // what this chip took is in the file before the file is read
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

void ChipFile::hold(int address, uint8_t byte) {
    address &= words() - 1;
    bytes[static_cast<size_t>(address)] = byte;
    if (std::find(held.begin(), held.end(), address) == held.end()) held.push_back(address);
}

bool ChipFile::write_held() {
    bool all = true;
    for (int address : held)
        all = fd >= 0 && write_all(fd, &bytes[static_cast<size_t>(address)], 1, address) && all;
    held.clear();
    return all;
}
