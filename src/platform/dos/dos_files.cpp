// DOS files on host files. Every failure is a plain result; a write the disk refused is
// reported by the write or, at the latest, by the close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/pc/safe_path.h"

// An open file: the host stream, whether CR LF is folded on reading, whether the mode allows
// writing, and whether a write has failed. Failed writes, flushes and commits set write_failed and
// nothing clears it, so dos_close still reports a failure the caller passed over.
struct DosFile {
    FILE* fp;
    bool text;
    bool writable;
    bool write_failed;
};

namespace {
// Handles enter this set when opened and leave it in dos_close, so a closed pointer can be
// recognised without reading through it.
std::set<DosFile*> open_files;

// fopen mode from a DOS one; "" when the mode makes no sense. Our files never reach a
// child process ("e": close on exec).
std::string host_mode(const char* mode, bool& text, bool& writable) {
    // The empty mode is tested first because strchr would also find the terminating NUL.
    if (!mode || !*mode || !std::strchr("rwa", mode[0])) return "";
    bool plus = false, exclusive = false;
    text = true;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == 'b')
            text = false;
        else if (*c == '+')
            plus = true;
        else if (*c == 'x' && mode[0] == 'w')
            exclusive = true;
        else if (*c != 't')
            return "";
    }
    writable = plus || mode[0] != 'r';
    // Built in a fixed order whatever the order in mode; b and t only set text. "rb+" gives "r+e"
    // with text false and writable true.
    std::string m(1, mode[0]);
    if (plus) m.push_back('+');
    if (exclusive) m.push_back('x');
    m.push_back('e');
    return m;
}

// Opens like fopen, but a pipe with nobody at its other end does not block the open: it
// reads as empty, and for writing it fails. Blocking stays on for the reads and writes. A file
// opened to be written is reached under the rules for shared folders.
FILE* open_host(const std::string& host, const std::string& m) {
    const bool plus = m.find('+') != std::string::npos;
    int flags = O_CLOEXEC | O_NONBLOCK | (plus ? O_RDWR : m[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (m[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (m[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (m.find('x') != std::string::npos) flags |= O_EXCL;
    int fd = -1;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        fd = ::open(host.c_str(), flags, 0666);
    } else {
        SafePath path;
        if (path.walk(host, true) == SafePath::Walk::ok) fd = path.open(flags, 0666);
    }
    if (fd < 0) return nullptr;
    FILE* fp = nullptr;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0 && ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == 0) {
        std::string fm(1, m[0]);
        if (plus) fm.push_back('+');
        fp = ::fdopen(fd, fm.c_str());
    }
    if (!fp) ::close(fd);
    return fp;
}

int raw_getc(DosFile* f) {
    int c = std::fgetc(f->fp);
    return c == EOF ? -1 : c;
}
}  // namespace

// Gives the host path of something that may not exist yet, so unlike dos_exists it does not ask
// for all_matched. A path that resolves to no components names no file and is refused.
bool dosi::resolve_file(const std::string& dos_path, std::string& host) {
    dosi::Resolved r;
    if (!dosi::resolve(dos_path, r) || r.comps.empty()) return false;
    host = r.host();
    return true;
}

DosFile* dos_open(const std::string& dos_path, const char* mode) {
    std::string host;
    return dosi::resolve_file(dos_path, host) ? dosi::open_host_file(host, mode) : nullptr;
}

DosFile* dosi::open_host_file(const std::string& host, const char* mode) {
    bool text = true, writable = false;
    const std::string m = host_mode(mode, text, writable);
    if (m.empty()) return nullptr;
    FILE* fp = open_host(host, m);
    if (!fp) return nullptr;
    struct stat st;
    // The host lets a directory be opened for reading, so it has to be turned away here.
    if (::fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        return nullptr;
    }
    auto* f = new DosFile{fp, text, writable, false};
    open_files.insert(f);
    return f;
}

// Takes ownership of fd, closing it on failure too. The handle is binary and for writing only.
DosFile* dosi::file_on_descriptor(int fd) {
    FILE* fp = ::fdopen(fd, "w");
    if (!fp) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new DosFile{fp, false, true, false};
    open_files.insert(f);
    return f;
}

int dosi::descriptor_of(DosFile* f) { return f && open_files.count(f) ? fileno(f->fp) : -1; }

FileKind dosi::file_kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISCHR(mode)) return FileKind::char_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

FileKind dosi::host_file_kind(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 ? file_kind_of(st.st_mode) : FileKind::missing;
}

int dos_close(DosFile* f) {
    // A handle that is not open (closed twice, or never ours) is refused, not freed again.
    if (!f || open_files.erase(f) == 0) return -1;
    // The stream's error flag must be read before fclose ends the stream. It counts only for
    // writable files: a read error on a read-only one does not fail the close.
    bool failed = f->write_failed || (f->writable && std::ferror(f->fp));
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(f->fp) != 0) failed = true;
    delete f;
    return failed ? -1 : 0;
}

int dos_getc(DosFile* f) {
    if (!f) return -1;
    int c = raw_getc(f);
    // Folding needs one byte of look-ahead, pushed back when it is not LF, so a lone CR survives.
    // The bytes 41 0D 0A 0D 42 read as 41 0A 0D 42.
    if (f->text && c == '\r') {
        int d = std::fgetc(f->fp);
        if (d == '\n') return '\n';
        if (d != EOF) std::ungetc(d, f->fp);
    }
    return c;
}

int dos_putc(DosFile* f, int byte) {
    if (!f) return -1;
    if (std::fputc(byte & 0xFF, f->fp) == EOF) {
        f->write_failed = true;
        return -1;
    }
    return byte & 0xFF;
}

size_t dos_read(DosFile* f, void* dst, size_t n) {
    if (!f || !dst) return 0;
    // Binary data goes straight through; text goes byte by byte through dos_getc, so n counts
    // bytes after folding. With n = 3, the four bytes A CR LF B are all used up and give A LF B.
    if (!f->text) return std::fread(dst, 1, n, f->fp);
    auto* p = static_cast<uint8_t*>(dst);
    size_t i = 0;
    for (; i < n; ++i) {
        int c = dos_getc(f);
        if (c < 0) break;
        p[i] = static_cast<uint8_t>(c);
    }
    return i;
}

size_t dos_write(DosFile* f, const void* src, size_t n) {
    if (!f || (!src && n)) return 0;
    size_t w = std::fwrite(src, 1, n, f->fp);
    if (w != n) f->write_failed = true;
    return w;
}

// An empty line is true with len 0, and a last line without LF still counts as a line. With cap 4,
// "ABCDEF" keeps "ABCD" and sets too_long.
bool dos_read_line(DosFile* f, char* buf, size_t cap, size_t& len, bool& too_long) {
    len = 0;
    too_long = false;
    if (!f || (!buf && cap)) return false;
    int c = dos_getc(f);
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        if (len < cap)
            buf[len++] = static_cast<char>(c);
        else
            too_long = true;
        c = dos_getc(f);
    }
    return true;
}

int dos_printf(DosFile* f, const char* fmt, ...) {
    if (!f || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    int r = std::vfprintf(f->fp, fmt, ap);
    va_end(ap);
    if (r < 0) f->write_failed = true;
    return r;
}

bool dos_seek(DosFile* f, long pos) { return f && pos >= 0 && std::fseek(f->fp, pos, SEEK_SET) == 0; }
long dos_tell(DosFile* f) { return f ? std::ftell(f->fp) : -1; }

// Measures by seeking to the end and back, so a stream that cannot seek, such as a pipe, gives -1.
// The caller's position is restored.
long dos_length(DosFile* f) {
    if (!f) return -1;
    long here = std::ftell(f->fp);
    if (here < 0 || std::fseek(f->fp, 0, SEEK_END) != 0) return -1;
    long len = std::ftell(f->fp);
    if (std::fseek(f->fp, here, SEEK_SET) != 0) return -1;
    return len;
}

bool dos_flush(DosFile* f) {
    if (!f) return false;
    if (std::fflush(f->fp) != 0) {
        f->write_failed = true;
        return false;
    }
    return true;
}

bool dos_commit(DosFile* f) {
    // The stream's buffer must reach the host first, because fsync knows only what the descriptor
    // has been given.
    if (!dos_flush(f)) return false;
    if (::fsync(fileno(f->fp)) != 0) {
        f->write_failed = true;
        return false;
    }
    return true;
}

bool dos_remove(const std::string& dos_path) {
    std::string host;
    return dosi::resolve_file(dos_path, host) && ::unlink(host.c_str()) == 0;
}

bool dos_rename(const std::string& from, const std::string& to) {
    std::string a, b;
    return dosi::resolve_file(from, a) && dosi::resolve_file(to, b) && std::rename(a.c_str(), b.c_str()) == 0;
}

bool dos_exists(const std::string& dos_path) {
    dosi::Resolved r;
    if (!dosi::resolve(dos_path, r) || !r.all_matched) return false;
    struct stat st;
    return ::stat(r.host().c_str(), &st) == 0;
}

FileKind dos_file_kind(const std::string& dos_path) {
    // As an open would find it: a device or a FIFO is in no folder listing, so its name is
    // taken as typed.
    std::string host;
    return dosi::resolve_file(dos_path, host) ? dosi::host_file_kind(host) : FileKind::missing;
}

const char* file_kind_text(FileKind kind) {
    switch (kind) {
    case FileKind::missing: return "missing";
    case FileKind::regular: return "a regular file";
    case FileKind::directory: return "a directory";
    case FileKind::char_device: return "a character device";
    case FileKind::block_device: return "a block device";
    case FileKind::fifo: return "a FIFO";
    case FileKind::socket: return "a socket";
    case FileKind::other: return "an unknown kind of file";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

bool dos_names_file(const std::string& dos_path, DosFile* f) {
    // Membership comes first, so a closed handle's stream is never touched.
    if (!f || open_files.count(f) == 0) return false;
    dosi::Resolved r;
    if (!dosi::resolve(dos_path, r) || !r.all_matched) return false;
    struct stat named, open;
    // Device and inode together identify a file, so a different path or a link to it still
    // matches, while a new file put under the old name does not.
    return ::stat(r.host().c_str(), &named) == 0 && ::fstat(fileno(f->fp), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void dos_close_all() {
    // dos_close erases from open_files, which would invalidate an iterator walking the set itself.
    auto copy = open_files;
    for (DosFile* f : copy) dos_close(f);
}
