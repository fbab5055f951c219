// Interim host mapping of the DOS services: drive letters to folders, backslashes to
// slashes. Case-insensitive matching, 8.3 aliases and directory search come with the
// DOS services work.
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/dos.h"

// An open file as the dos_ calls pass it around: dos_open allocates it and dos_close frees it. The
// text flag matters only to dos_getc, and so to dos_gets; block reads and all writes pass bytes
// unchanged.
struct DosFile {
    FILE* fp;
    bool text;
};

namespace {
// Must always begin with a drive letter and a colon: dos_host_path resolves paths without a drive
// by calling itself with this one, and that second call ends only because the drive is there.
std::string cwd_dos = "Z:\\";
std::set<DosFile*> open_files;

// A non-empty BPROM_DRIVE_ variable wins over the built-in roots, for Z and C too. "" means the
// letter has no folder.
std::string drive_root(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::string var = std::string("BPROM_DRIVE_") + letter;
    if (const char* v = std::getenv(var.c_str()); v && *v) return v;
    if (letter == 'Z') return "/";
    if (letter == 'C') {
        std::string base;
        if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
            base = x;
        else if (const char* h = std::getenv("HOME"); h && *h)
            base = std::string(h) + "/.local/share";
        else
            base = "/tmp";
        std::string c = base + "/bprom/C";
        std::error_code ec;
        // With ec a failure here does not throw; the path is returned anyway, and using it then
        // fails.
        std::filesystem::create_directories(c, ec);
        return c;
    }
    return "";
}
}  // namespace

void dos_init() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    std::string s = "Z:";
    for (char ch : cwd) s.push_back(ch == '/' ? '\\' : ch);
    // Reached when the host folder could not be read, since the root folder already gives "Z:\".
    if (s == "Z:") s = "Z:\\";
    cwd_dos = s;
}

// With Z:\home as current folder and Z at its built-in root, "A.TXT" becomes "//home/A.TXT"; the
// doubled slash is harmless on Linux. "" means the drive has no root.
std::string dos_host_path(const std::string& p) {
    std::string path = p;
    for (auto& ch : path)
        if (ch == '\\') ch = '/';
    std::string root;
    if (path.size() >= 2 && path[1] == ':') {
        root = drive_root(path[0]);
        if (root.empty()) return "";
        path = path.substr(2);
        // No current folder is kept per drive, so "C:FOO" means the same as "C:\FOO".
        if (path.empty() || path[0] != '/') path = "/" + path;
        return root + path;
    }
    if (!path.empty() && path[0] == '/') return dos_host_path(cwd_dos.substr(0, 2) + path);
    return dos_host_path(cwd_dos) + "/" + path;
}

std::string dos_getcwd() { return cwd_dos; }

bool dos_chdir(const std::string& p) {
    std::string host = dos_host_path(p);
    if (host.empty() || chdir(host.c_str()) != 0) return false;
    std::string s = p;
    for (auto& ch : s)
        if (ch == '/') ch = '\\';
    if (s.size() < 2 || s[1] != ':') return false;
    cwd_dos = s;
    return true;
}

std::string dos_program_name() { return "bprom"; }

DosFile* dos_open(const std::string& dos_path, const char* mode) {
    std::string host = dos_host_path(dos_path);
    if (host.empty()) return nullptr;
    std::error_code ec;
    // On Linux fopen opens a folder for reading without complaint, and only the reads fail, so
    // folders are refused first.
    if (std::filesystem::is_directory(host, ec)) return nullptr;
    std::string m;
    bool text = true;
    // The b and t are taken out for fopen: "r+b" becomes "r+" with text off, while a plain "r"
    // counts as text.
    for (const char* c = mode; *c; ++c) {
        if (*c == 'b')
            text = false;
        else if (*c != 't')
            m.push_back(*c);
    }
    FILE* fp = std::fopen(host.c_str(), m.c_str());
    if (!fp) return nullptr;
    auto* f = new DosFile{fp, text};
    open_files.insert(f);
    return f;
}

int dos_close(DosFile* f) {
    if (!f) return -1;
    // Erased before it is freed, so that dos_close_all never meets a dead handle.
    open_files.erase(f);
    // fclose writes out what is still buffered, so -1 can mean lost data; the handle is gone
    // either way.
    int r = std::fclose(f->fp);
    delete f;
    return r == 0 ? 0 : -1;
}

int dos_getc(DosFile* f) {
    if (!f) return -1;
    int c = std::fgetc(f->fp);
    if (f->text && c == '\r') {
        int d = std::fgetc(f->fp);
        if (d == '\n') return '\n';
        // Only CR LF becomes one line feed. After a lone CR the byte read ahead goes back for the
        // next call.
        if (d != EOF) std::ungetc(d, f->fp);
    }
    return c == EOF ? -1 : c;
}

int dos_putc(DosFile* f, int byte) {
    if (!f) return -1;
    return std::fputc(byte & 0xFF, f->fp) == EOF ? -1 : (byte & 0xFF);
}

size_t dos_read(DosFile* f, void* dst, size_t n) { return f ? std::fread(dst, 1, n, f->fp) : 0; }
size_t dos_write(DosFile* f, const void* src, size_t n) { return f ? std::fwrite(src, 1, n, f->fp) : 0; }

// Keeps the line feed and splits long lines: with n = 5, "HELLO" gives "HELL" and the next call
// goes on at "O". At end of file buf is left untouched.
char* dos_gets(char* buf, int n, DosFile* f) {
    if (!f || n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = dos_getc(f);
        if (c < 0) break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (i == 0) return nullptr;
    buf[i] = 0;
    return buf;
}

int dos_printf(DosFile* f, const char* fmt, ...) {
    if (!f) return -1;
    va_list ap;
    va_start(ap, fmt);
    int r = std::vfprintf(f->fp, fmt, ap);
    va_end(ap);
    return r;
}

bool dos_seek(DosFile* f, long pos) { return f && std::fseek(f->fp, pos, SEEK_SET) == 0; }
long dos_tell(DosFile* f) { return f ? std::ftell(f->fp) : -1; }

// Measures by seeking to the end, which also flushes pending writes into the count, then returns
// to the old position.
long dos_length(DosFile* f) {
    if (!f) return -1;
    long here = std::ftell(f->fp);
    if (std::fseek(f->fp, 0, SEEK_END) != 0) return -1;
    long len = std::ftell(f->fp);
    std::fseek(f->fp, here, SEEK_SET);
    return len;
}

bool dos_flush(DosFile* f) { return f && std::fflush(f->fp) == 0; }
bool dos_remove(const std::string& p) {
    std::string h = dos_host_path(p);
    return !h.empty() && std::remove(h.c_str()) == 0;
}
bool dos_rename(const std::string& a, const std::string& b) {
    std::string ha = dos_host_path(a), hb = dos_host_path(b);
    // On POSIX an existing target is replaced, and a rename between two file systems fails, as two
    // drives may well be.
    return !ha.empty() && !hb.empty() && std::rename(ha.c_str(), hb.c_str()) == 0;
}
bool dos_exists(const std::string& p) {
    std::string h = dos_host_path(p);
    std::error_code ec;
    return !h.empty() && std::filesystem::exists(h, ec);
}

void dos_close_all() {
    // dos_close erases from open_files, which would invalidate the iterator of a loop over the set
    // itself.
    auto copy = open_files;
    for (DosFile* f : copy) dos_close(f);
}

bool dos_findfirst(const std::string&, uint8_t, DosFindData*) { return false; }
bool dos_findnext(DosFindData*) { return false; }
void dos_findclose(DosFindData*) {}
