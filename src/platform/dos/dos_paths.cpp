// Drives, DOS paths and the current directory on the host. A DOS path names host files
// through a drive's folder; each component matches a host name exactly, through its 8.3
// name, or case-insensitively, in that order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/pc/safe_path.h"

namespace dosi {

namespace {

struct CurrentDir {
    char drive = 'Z';
    std::vector<std::string> comps;   // host names below the drive's root
};
CurrentDir g_cwd;

// The drive table: the host folder of each letter, "" for an unmapped one.
struct DriveTable {
    std::string root[26];
    std::string base;   // host working directory at the first mount, for relative folders
};
DriveTable g_drives;

// C: holds the backing file, so it is made when missing, wherever it is mapped. One that
// cannot be made stays mapped: each operation on it then fails with its own message.
// Made under the rules of every write: not through another user's link in a shared folder.
void make_drive_c(const std::string& root) {
    std::string failed_at, why;
    safe_make_folders(root, 0777, failed_at, why);
}

// The folder of C: may go while the program runs (removed from its shell): it is made again
// when a path on C: finds no folder at all there.
bool remade_drive_c(char drive, const std::string& root) {
    struct stat st;
    if (drive != 'C' || ::stat(root.c_str(), &st) == 0) return false;
    make_drive_c(root);
    return true;
}

bool short_char_ok(unsigned char c) {
    if (std::isalnum(c)) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A name part for an alias: blanks and dots dropped, other unusable characters as '_'.
std::string alias_part(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        if (c == ' ' || c == '.') continue;
        r.push_back(short_char_ok(c) ? static_cast<char>(std::toupper(c)) : '_');
    }
    return r;
}

void assign_short_names(std::vector<DirEntry>& list) {
    std::unordered_set<std::string> taken;
    std::vector<size_t> need_alias;
    // Valid 8.3 names keep their own name first, so an alias never hides a real name.
    for (size_t i = 0; i < list.size(); ++i) {
        std::string s = valid_short_name(list[i].host_name);
        if (!s.empty() && taken.insert(s).second)
            std::memcpy(list[i].short_name, s.c_str(), s.size() + 1);
        else
            need_alias.push_back(i);
    }
    // Next number to try for each base and extension, so a folder of many similar long
    // names is not searched from ~1 for every one of them.
    std::unordered_map<std::string, unsigned> next_number;
    for (size_t i : need_alias) {
        std::string name = list[i].host_name;
        size_t lead = name.find_first_not_of('.');
        name = lead == std::string::npos ? std::string() : name.substr(lead);
        size_t dot = name.rfind('.');
        std::string base = alias_part(dot == std::string::npos ? name : name.substr(0, dot));
        std::string ext = dot == std::string::npos ? std::string() : alias_part(name.substr(dot + 1));
        if (base.empty()) base = "_";
        if (ext.size() > 3) ext.resize(3);
        // Candidates differ only in their first six characters, so those name the counter.
        const std::string key = base.substr(0, 6) + "." + ext;
        unsigned& n = next_number[key];
        if (n == 0) n = 1;
        for (;; ++n) {
            std::string tail = "~" + std::to_string(n);
            if (tail.size() >= 8) break;   // cannot happen before a folder holds millions
            std::string cand = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail;
            if (!ext.empty()) cand += "." + ext;
            if (taken.insert(cand).second) {
                std::memcpy(list[i].short_name, cand.c_str(), cand.size() + 1);
                ++n;
                break;
            }
        }
    }
}

std::string join_host(const std::string& root, const std::vector<std::string>& comps, size_t count) {
    std::string h = root;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    for (size_t i = 0; i < count; ++i) {
        if (h.empty() || h.back() != '/') h.push_back('/');
        h += comps[i];
    }
    return h;
}

// The host name in folder `dir` that the DOS component `name` stands for.
bool match_component(const std::string& dir, const std::string& name, std::string& out) {
    struct stat st;
    std::string exact = dir;
    if (exact.empty() || exact.back() != '/') exact.push_back('/');
    exact += name;
    if (::stat(exact.c_str(), &st) == 0) {
        out = name;
        return true;
    }
    std::vector<DirEntry> list;
    if (!list_folder(dir, list)) return false;
    const std::string u = upper(name);
    for (const auto& e : list)
        if (u == e.short_name) {
            out = e.host_name;
            return true;
        }
    for (const auto& e : list)
        if (upper(e.host_name) == u) {
            out = e.host_name;
            return true;
        }
    return false;
}

std::string canonical(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return p;
}

}  // namespace

std::string upper(const std::string& s) {
    std::string r = s;
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string valid_short_name(const std::string& n) {
    if (n.empty() || n == "." || n == "..") return "";
    size_t dot = n.find('.');
    size_t base_len = dot == std::string::npos ? n.size() : dot;
    if (base_len < 1 || base_len > 8) return "";
    if (dot != std::string::npos) {
        size_t ext_len = n.size() - dot - 1;
        if (ext_len < 1 || ext_len > 3) return "";
    }
    for (size_t i = 0; i < n.size(); ++i)
        if (i != dot && !short_char_ok(static_cast<unsigned char>(n[i]))) return "";
    return upper(n);
}

bool list_folder(const std::string& host_dir, std::vector<DirEntry>& out) {
    out.clear();
    int dfd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        DirEntry de{};
        de.host_name = e->d_name;
        // Links are followed; a dangling one, like a socket or a device, is left out.
        if (::fstatat(dfd, e->d_name, &de.st, 0) != 0) continue;
        if (S_ISDIR(de.st.st_mode))
            de.is_dir = true;
        else if (!S_ISREG(de.st.st_mode))
            continue;
        de.writable = ::faccessat(dfd, e->d_name, W_OK, AT_EACCESS) == 0;
        out.push_back(std::move(de));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.host_name < b.host_name; });
    assign_short_names(out);
    return true;
}

std::string drive_root(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return "";
    return g_drives.root[letter - 'A'];
}

std::string Resolved::host() const { return join_host(root, comps, comps.size()); }

bool resolve(const std::string& dos_path, Resolved& out) {
    out = Resolved{};
    std::string p = dos_path;
    if (p.empty() || p.find('\0') != std::string::npos) return false;
    std::replace(p.begin(), p.end(), '/', '\\');
    size_t i = 0;
    char drive = g_cwd.drive;
    if (p.size() >= 2 && p[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(p[0]))) return false;
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        i = 2;
    }
    std::string root = drive_root(drive);
    if (root.empty()) return false;
    const bool absolute = i < p.size() && p[i] == '\\';
    // We keep one current directory, not one per drive: a relative path on another drive
    // starts at that drive's root.
    std::vector<std::string> typed;
    if (!absolute && drive == g_cwd.drive) typed = g_cwd.comps;
    while (i <= p.size()) {
        size_t end = p.find('\\', i);
        if (end == std::string::npos) end = p.size();
        std::string c = p.substr(i, end - i);
        i = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!typed.empty()) typed.pop_back();   // never above the drive's root
            continue;
        }
        typed.push_back(c);
    }
    out.drive = drive;
    out.root = root;
    if (typed.empty()) remade_drive_c(drive, root);
    for (size_t k = 0; k < typed.size(); ++k) {
        std::string found;
        const std::string dir = join_host(root, out.comps, k);
        if (out.all_matched && (match_component(dir, typed[k], found) ||
                                (k == 0 && remade_drive_c(drive, root) && match_component(dir, typed[k], found)))) {
            out.comps.push_back(found);
        } else {
            // Not there (yet): a file to create keeps the name as typed.
            out.all_matched = false;
            out.comps.push_back(typed[k]);
        }
    }
    return true;
}

}  // namespace dosi

using namespace dosi;

namespace {
std::string host_cwd() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}
}  // namespace

bool dos_mount(char letter, const std::string& folder) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z' || folder.find('\0') != std::string::npos) return false;
    if (g_drives.base.empty()) g_drives.base = host_cwd();
    std::string& root = g_drives.root[letter - 'A'];
    // A relative folder stays where it was meant, wherever the current directory goes.
    root = !folder.empty() && folder[0] != '/' && !g_drives.base.empty() ? g_drives.base + "/" + folder : folder;
    if (letter == 'C' && !root.empty()) make_drive_c(root);
    return true;
}

void dos_unmount_all() { g_drives = DriveTable{}; }

void dos_init() {
    g_cwd = CurrentDir{};
    const std::string here = host_cwd();
    char best = 0;
    size_t best_len = 0;
    std::string best_root;
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string root = drive_root(l);
        if (root.empty()) continue;
        std::string canon = canonical(root);
        while (canon.size() > 1 && canon.back() == '/') canon.pop_back();
        bool holds = canon == "/" ? !here.empty()
                                  : (here == canon || here.compare(0, canon.size() + 1, canon + "/") == 0);
        if (holds && (best == 0 || canon.size() > best_len)) {
            best = l;
            best_len = canon.size();
            best_root = canon;
        }
    }
    if (best == 0) {
        // The working directory lies outside every drive: start at the root of C:.
        g_cwd.drive = 'C';
        std::string c = drive_root('C');
        if (!c.empty()) {
            const int rc = ::chdir(c.c_str());
            (void)rc;   // when even that fails, paths still resolve through C:
        }
        return;
    }
    g_cwd.drive = best;
    std::string rest = here.substr(best_root == "/" ? 0 : best_root.size());
    size_t i = 0;
    while (i < rest.size()) {
        size_t end = rest.find('/', i);
        if (end == std::string::npos) end = rest.size();
        if (end > i) g_cwd.comps.push_back(rest.substr(i, end - i));
        i = end + 1;
    }
}

std::string dos_host_path(const std::string& dos_path) {
    Resolved r;
    if (!resolve(dos_path, r)) return "";
    return r.host();
}

std::string dos_getcwd() {
    std::string s(1, g_cwd.drive);
    s += ":\\";
    for (size_t i = 0; i < g_cwd.comps.size(); ++i) {
        if (i) s.push_back('\\');
        s += g_cwd.comps[i];
    }
    return s;
}

bool dos_chdir(const std::string& dos_path) {
    Resolved r;
    if (!resolve(dos_path, r) || !r.all_matched) return false;
    const std::string h = r.host();
    struct stat st;
    if (::stat(h.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::chdir(h.c_str()) != 0) return false;
    g_cwd.drive = r.drive;
    g_cwd.comps = r.comps;
    return true;
}

std::string dos_program_name() {
    static std::string name;
    if (!name.empty()) return name;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(program_invocation_name);
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = "bprom";
    return name;
}
