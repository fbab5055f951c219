// Shared by the DOS service files: folder listings with their 8.3 names, and the
// resolution of DOS paths to host paths. Not for use outside src/platform.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

struct DosFile;

namespace dosi {

struct DirEntry {
    std::string host_name;
    char short_name[13];   // 8.3, upper case; unique within the folder
    bool is_dir;
    bool writable;
    struct stat st;
};

// Regular files and directories of a host folder, in host-name order, each with its 8.3
// name ("." and ".." not included). False when the folder cannot be read.
bool list_folder(const std::string& host_dir, std::vector<DirEntry>& out);

// The 8.3 form of a name when it is a valid one (upper-cased), else "".
std::string valid_short_name(const std::string& host_name);

// Upper-case ASCII.
std::string upper(const std::string& s);

// A DOS path taken apart and matched against the host folders.
struct Resolved {
    char drive = 0;
    std::string root;                 // host folder of the drive
    std::vector<std::string> comps;   // host names below the root (unmatched ones as typed)
    bool all_matched = true;          // every component exists on the host
    std::string host() const;
};
// False for an unmapped drive or a malformed path.
bool resolve(const std::string& dos_path, Resolved& out);

// Host folder of a drive letter, "" when unmapped.
std::string drive_root(char letter);

// The host path of a DOS path that names a file (not a drive's root). False for an unmapped
// drive or a malformed path.
bool resolve_file(const std::string& dos_path, std::string& host);

// dos_open of a host path.
DosFile* open_host_file(const std::string& host, const char* mode);
// A DosFile for binary writing on a descriptor opened for writing; it owns the descriptor
// (closed here when that fails).
DosFile* file_on_descriptor(int fd);
// The descriptor under a DosFile, -1 for none.
int descriptor_of(DosFile* f);

// What a host path is (links followed).
FileKind host_file_kind(const std::string& host);
FileKind file_kind_of(mode_t mode);

}  // namespace dosi
