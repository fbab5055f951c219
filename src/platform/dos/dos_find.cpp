// Directory search: first and next entry of a DOS pattern, matched the way DOS matches
// 8.3 names. The folder is listed once per search; the matches wait in the search's state.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace {

struct Match {
    char name[13];
    uint8_t attr;
    uint16_t time, date;
    int32_t size;
};

struct Search {
    std::vector<Match> matches;
    // Index of the match to give next. A stored search has it below matches.size(), which lets
    // dos_findnext index without a check.
    size_t next = 0;
};

std::map<int, Search> searches;
int next_handle = 0;
// Callers that stop a search early never close it; the oldest ones are dropped past this.
constexpr size_t MAX_SEARCHES = 64;

// The 11-character blank-padded form DOS compares: name in 8, extension in 3, '*' as '?'
// to the end of its part.
void fcb_form(const std::string& s, char out[11]) {
    std::memset(out, ' ', 11);
    size_t dot = s.find('.');
    // Split at their first dot, both names would become eleven blanks and look the same; kept
    // whole, they fill the name part.
    if (s == "." || s == "..") dot = std::string::npos;
    auto fill = [&](const std::string& part, char* dst, size_t width) {
        for (size_t i = 0, k = 0; i < part.size() && k < width; ++i) {
            const char c = part[i];
            if (c == '*') {
                while (k < width) dst[k++] = '?';
                break;
            }
            dst[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    };
    fill(dot == std::string::npos ? s : s.substr(0, dot), out, 8);
    if (dot != std::string::npos) {
        std::string ext = s.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
        fill(ext, out + 8, 3);
    }
}

// A '?' also accepts the blank padding, so "*.*" finds README. A bare "*" leaves the extension
// blank and finds only names without one.
bool fcb_match(const char pat[11], const char name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pat[i] != '?' && pat[i] != name[i]) return false;
    return true;
}

// Local time in DOS bit fields: years since 1980, month and day in one word, hour, minute and
// halved seconds in the other. 13:45:30 gives (13 << 11) | (45 << 5) | 15 = 0x6DAF.
void pack_time(time_t t, uint16_t& time_out, uint16_t& date_out) {
    struct tm tm {};
    if (!localtime_r(&t, &tm)) {
        time_out = 0;
        date_out = (1 << 5) | 1;
        return;
    }
    int years = tm.tm_year + 1900 - 1980;
    years = std::clamp(years, 0, 127);
    date_out = static_cast<uint16_t>((years << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time_out = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

Match make_match(const char* name, bool hidden, bool is_dir, bool writable, const struct stat& st) {
    Match m{};
    std::strncpy(m.name, name, 12);
    m.attr = is_dir ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
    if (!writable) m.attr |= DOS_ATTR_READONLY;
    if (hidden) m.attr |= DOS_ATTR_HIDDEN;
    pack_time(st.st_mtime, m.time, m.date);
    // The field is signed 32-bit: a 3 GB file reports INT32_MAX instead of a negative size.
    m.size = is_dir ? 0 : static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
    return m;
}

// As DOS does: ordinary files always, directories and hidden entries only when asked for.
bool wanted(uint8_t attr, uint8_t mask) {
    // The read-only and archive bits are left out and so filter nothing. A hidden directory needs
    // both of its bits in the mask.
    const uint8_t special = attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);
    return (special & ~mask) == 0;
}

void give(const Match& m, DosFindData* out) {
    std::memcpy(out->name, m.name, sizeof out->name);
    out->attr = m.attr;
    out->time = m.time;
    out->date = m.date;
    out->size = m.size;
}

void drop(int handle) { searches.erase(handle); }

}  // namespace

bool dos_findfirst(const std::string& pattern, uint8_t attr_mask, DosFindData* out) {
    if (!out) return false;
    // Reusing the structure ends the search it still holds, so on entry handle must be negative or
    // come from an earlier search.
    if (out->handle >= 0) drop(out->handle);
    out->handle = -1;

    std::string p = pattern;
    std::replace(p.begin(), p.end(), '/', '\\');
    size_t cut = p.rfind('\\');
    std::string folder, name_pattern;
    if (cut != std::string::npos) {
        // The backslash stays with the folder: "\*.*" must resolve "\", the root, since resolve
        // rejects an empty path.
        folder = p.substr(0, cut + 1);
        name_pattern = p.substr(cut + 1);
    } else if (p.size() >= 2 && p[1] == ':') {
        folder = p.substr(0, 2);
        name_pattern = p.substr(2);
    } else {
        folder = ".";
        name_pattern = p;
    }
    if (name_pattern.empty()) return false;

    dosi::Resolved r;
    // resolve also succeeds for a folder that does not exist, keeping its names as typed;
    // all_matched rules that out.
    if (!dosi::resolve(folder, r) || !r.all_matched) return false;
    const std::string host = r.host();
    std::vector<dosi::DirEntry> list;
    if (!dosi::list_folder(host, list)) return false;

    char pat[11];
    fcb_form(name_pattern, pat);
    Search s;
    auto consider = [&](const char* name, bool hidden, bool is_dir, bool writable, const struct stat& st) {
        Match m = make_match(name, hidden, is_dir, writable, st);
        char fcb[11];
        fcb_form(name, fcb);
        if (wanted(m.attr, attr_mask) && fcb_match(pat, fcb)) s.matches.push_back(m);
    };
    // A drive's root has no components and so gets no dot entries. One level down, the parent is
    // the root itself.
    if (!r.comps.empty() && (attr_mask & DOS_ATTR_DIRECTORY)) {
        struct stat st;
        if (::stat(host.c_str(), &st) == 0) consider(".", false, true, ::access(host.c_str(), W_OK) == 0, st);
        std::string parent = r.root;
        if (r.comps.size() > 1) {
            dosi::Resolved up = r;
            up.comps.pop_back();
            parent = up.host();
        }
        if (::stat(parent.c_str(), &st) == 0) consider("..", false, true, ::access(parent.c_str(), W_OK) == 0, st);
    }
    for (const auto& e : list) consider(e.short_name, e.host_name[0] == '.', e.is_dir, e.writable, e.st);
    if (s.matches.empty()) return false;

    give(s.matches[0], out);
    s.next = 1;
    // A single match is never stored: handle stays -1 and dos_findnext then fails at once.
    if (s.next < s.matches.size()) {
        while (searches.size() >= MAX_SEARCHES) searches.erase(searches.begin());
        const int h = next_handle;
        next_handle = next_handle == INT32_MAX ? 0 : next_handle + 1;
        searches[h] = std::move(s);
        out->handle = h;
    }
    return true;
}

bool dos_findnext(DosFindData* out) {
    if (!out || out->handle < 0) return false;
    auto it = searches.find(out->handle);
    // A search dropped by the cap or by dos_findclose_all ends here, like a listing that ran out.
    if (it == searches.end()) {
        out->handle = -1;
        return false;
    }
    Search& s = it->second;
    give(s.matches[s.next++], out);
    // The last match still returns true, but its search is released with it, so a loop run to the
    // end needs no dos_findclose.
    if (s.next >= s.matches.size()) {
        searches.erase(it);
        out->handle = -1;
    }
    return true;
}

void dos_findclose(DosFindData* out) {
    if (!out || out->handle < 0) return;
    drop(out->handle);
    out->handle = -1;
}

// Handles that callers still hold go stale; next_handle is not reset, so new searches do not start
// over at their numbers.
void dos_findclose_all() { searches.clear(); }
