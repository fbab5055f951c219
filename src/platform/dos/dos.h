// The dos room of the platform: the services of MS-DOS and its C library on the host. Drives,
// paths, files and directory search with 8.3 names, the atomic replace of a file
// (file_replace.h), far memory, the command interpreter, the C library's reading of
// numbers (text_scan.h) and a streaming XML reader (xml_stream.h, on libexpat). It stands at
// the top of the platform: the interpreter hands the terminal over through the console room
// and gives up the ports of the pc room in its child.
//
// DOS services on the host: drives and paths, files, directory search, the current
// directory, the program's name. Paths are DOS paths ("C:\BUFF.TMP", "..\X.HEX",
// forward slashes accepted); every failure is a plain failure result.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// ---- Drives and paths -------------------------------------------------------------
// The drive table, filled at start: drive letter (either case) to host folder; "" unmaps
// it. A relative folder is taken from the host working directory of the first mount, so it
// stays where it was meant wherever the current directory goes. The folder of C:, which
// holds the backing file, is made when it is mounted and made again when a path on C: finds
// it gone. False for a letter that is not one.
bool dos_mount(char letter, const std::string& folder);
void dos_unmount_all();                            // every letter unmapped
void dos_init();                                   // current directory from the host's, through the drives
std::string dos_host_path(const std::string& dos_path);   // "" when the drive is unmapped
std::string dos_getcwd();                          // e.g. "Z:\home\user" or "C:" plus path
bool dos_chdir(const std::string& dos_path);       // also changes the host working directory
std::string dos_program_name();                    // "bprom"

// ---- Files --------------------------------------------------------------------------
struct DosFile;
// mode as for fopen: "r", "w", "r+", "w+", with "b" for binary ("rb", "wb", "rb+", "r+b");
// "x" with "w" creates a new file only, failing when anything (a link too) has the name.
// Text mode reads CR LF as LF. Returns nullptr on any failure.
DosFile* dos_open(const std::string& dos_path, const char* mode);
int dos_close(DosFile* f);                         // 0, or -1 when a write could not be completed
int dos_getc(DosFile* f);                          // byte 0..255, or -1 at end or on error
int dos_putc(DosFile* f, int byte);                // the byte, or -1 on failure
size_t dos_read(DosFile* f, void* dst, size_t n);
size_t dos_write(DosFile* f, const void* src, size_t n);
// Reads one line up to its LF, which is dropped. At most cap characters are kept in buf (not
// NUL-terminated); the rest of a longer line is read away, so that it is never taken for the
// next line, and too_long says so. False at the end of the file, when nothing was left.
bool dos_read_line(DosFile* f, char* buf, size_t cap, size_t& len, bool& too_long);
int dos_printf(DosFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool dos_seek(DosFile* f, long pos);
long dos_tell(DosFile* f);
long dos_length(DosFile* f);                       // -1 when unknown
bool dos_flush(DosFile* f);
bool dos_commit(DosFile* f);                       // flush and force to the disk
bool dos_remove(const std::string& dos_path);
bool dos_rename(const std::string& from, const std::string& to);   // replaces an existing file `to`
bool dos_exists(const std::string& dos_path);
// What a path is, links followed: a plain file, or something that only looks like one by name.
enum class FileKind { missing, regular, directory, char_device, block_device, fifo, socket, other };
FileKind dos_file_kind(const std::string& dos_path);
const char* file_kind_text(FileKind kind);         // "a directory", "a block device", ...
// True when dos_path names the very file f has open (not one removed or replaced since).
bool dos_names_file(const std::string& dos_path, DosFile* f);
void dos_close_all();                              // closes every open file (test reset, exit)

// ---- Directory search ---------------------------------------------------------------
constexpr uint8_t DOS_ATTR_READONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_VOLUME = 0x08;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;
constexpr uint8_t DOS_ATTR_ALL = 0x3F;

struct DosFindData {
    char name[13] = {};      // 8.3, upper case, NUL-terminated
    uint8_t attr = 0;
    uint16_t time = 0;       // packed DOS time
    uint16_t date = 0;       // packed DOS date: day 0-4, month 5-8, years since 1980 9-15
    int32_t size = 0;
    int handle = -1;         // the search's own state
};
// First entry of a pattern such as "C:\WORK\*.HEX"; false when nothing matches.
// Ordinary files always match; directories only with DOS_ATTR_DIRECTORY in the mask, hidden
// entries (names beginning with a dot) only with DOS_ATTR_HIDDEN. A search that has given
// its last entry closes itself; dos_findclose is needed only when a caller stops early.
bool dos_findfirst(const std::string& pattern, uint8_t attr_mask, DosFindData* out);
bool dos_findnext(DosFindData* out);
void dos_findclose(DosFindData* out);
void dos_findclose_all();                          // drops every search still open (reset)
