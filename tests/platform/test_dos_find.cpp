// Directory search: 8.3 names and aliases, DOS wildcards, the attribute mask, dates, sizes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/dos/dos.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {
// Gathers a whole search, keyed by short name. A search that finds nothing gives an empty map, not
// a test failure, so callers can expect an empty set. The map sorts its keys, so the order of the
// search is lost here.
std::map<std::string, DosFindData> search_all(const std::string& pattern, uint8_t mask) {
    std::map<std::string, DosFindData> found;
    DosFindData d;
    // The one record carries the place of the search from call to call, and each entry keeps a
    // copy of it as it stood at that name.
    for (bool ok = dos_findfirst(pattern, mask, &d); ok; ok = dos_findnext(&d)) {
        EXPECT_TRUE(found.emplace(d.name, d).second) << "name given twice: " << d.name;
    }
    return found;
}
std::set<std::string> names(const std::map<std::string, DosFindData>& m) {
    std::set<std::string> s;
    for (auto& [k, v] : m) s.insert(k);
    return s;
}
// Splits at the first dot, so a second dot lands in the extension and is refused there. A name
// without a dot is all base, and one that ends in a dot fails. Lower case, blanks and bytes past
// ASCII fail too.
bool valid_8_3(const std::string& n) {
    if (n == "." || n == "..") return true;
    size_t dot = n.find('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos))
            return false;
    return true;
}
}  // namespace

class DosFindTest : public BpromTest {
protected:
    // The stream is a temporary, closed at the end of its statement, so the bytes are on disk
    // before a search reads the size.
    void file(const fs::path& p, const std::string& text) const {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

TEST_F(DosFindTest, LongAndMixedCaseNamesGetUniqueShortNamesThatOpenTheRightFile) {
    const fs::path dir = drive_c / "mix";
    const char* host_names[] = {"Firmware_Version_2.hex", "firmware_version_3.hex", "Mixed.Txt", "mixed.txt",
                                "MIXED.TXT", "readme", ".hidden", "a.b.c", "with space.bin", "caf\xC3\xA9.bin",
                                "verylongextension.data", "FIRMWA~1.HEX"};
    // Each file holds its own host name, so what a short name opens tells which file it reached.
    for (const char* n : host_names) file(dir / n, n);
    fs::create_directories(dir / "Sub Directory");

    // The full mask is needed for the hidden file and the folder to show. It also brings in the
    // dot entries, which the loop skips as directories.
    const auto found = search_all("C:\\MIX\\*.*", DOS_ATTR_ALL);
    std::set<std::string> opened;
    for (const auto& [name, d] : found) {
        EXPECT_TRUE(valid_8_3(name)) << name;
        if (d.attr & DOS_ATTR_DIRECTORY) continue;
        const std::string content = read_dos("C:\\MIX\\" + name);
        EXPECT_TRUE(opened.insert(content).second) << name << " opens a file already reached";
        EXPECT_EQ(d.size, static_cast<int32_t>(content.size())) << name;
    }
    EXPECT_EQ(opened.size(), std::size(host_names));   // every host file reached by its short name

    // Aliases follow host-name order; a real 8.3 name is never taken by an alias.
    const std::map<std::string, std::string> expect = {
        {"FIRMWA~1.HEX", "FIRMWA~1.HEX"},  {"FIRMWA~2.HEX", "Firmware_Version_2.hex"},
        {"FIRMWA~3.HEX", "firmware_version_3.hex"}, {"MIXED.TXT", "MIXED.TXT"},
        {"MIXED~1.TXT", "Mixed.Txt"},      {"MIXED~2.TXT", "mixed.txt"},
        {"README", "readme"},              {"HIDDEN~1", ".hidden"},
        {"AB~1.C", "a.b.c"},               {"WITHSP~1.BIN", "with space.bin"},
        {"VERYLO~1.DAT", "verylongextension.data"},
    };
    // The real FIRMWA~1.HEX keeps its name, so the two long names get ~2 and ~3, with 'F' sorting
    // before 'f'. In the same way MIXED.TXT stays, and Mixed.Txt comes before mixed.txt. Only the
    // last dot of a.b.c splits off an extension, which leaves AB as the base.
    for (const auto& [short_name, host_name] : expect) EXPECT_EQ(read_dos("C:\\MIX\\" + short_name), host_name);
    ASSERT_TRUE(found.count("SUBDIR~1"));
    EXPECT_EQ(found.at("SUBDIR~1").attr & DOS_ATTR_DIRECTORY, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(found.at("HIDDEN~1").attr & DOS_ATTR_HIDDEN, DOS_ATTR_HIDDEN);
    EXPECT_EQ(found.at("CAF__~1.BIN").size, 9);   // the two bytes of the accent each as '_'

    // The same folder gives the same names on every search.
    EXPECT_EQ(names(search_all("C:\\MIX\\*.*", DOS_ATTR_ALL)), names(found));
}

TEST_F(DosFindTest, WildcardsFollowDosRules) {
    for (const char* n : {"A.TXT", "AB.TXT", "ABC.HEX", "NOEXT", "B.T", "README", "X.TX"}) file(drive_c / "w" / n, "");
    const std::vector<std::pair<std::string, std::set<std::string>>> table = {
        {"*.*", {"A.TXT", "AB.TXT", "ABC.HEX", "NOEXT", "B.T", "README", "X.TX"}},
        {"*", {"NOEXT", "README"}},
        {"*.TXT", {"A.TXT", "AB.TXT"}},
        {"*.txt", {"A.TXT", "AB.TXT"}},
        {"?.TXT", {"A.TXT"}},
        {"A?.TXT", {"A.TXT", "AB.TXT"}},   // '?' also takes the blank after a short name
        {"*.T", {"B.T"}},
        {"*.T*", {"B.T", "A.TXT", "AB.TXT", "X.TX"}},
        {"*.TX?", {"A.TXT", "AB.TXT", "X.TX"}},
        {"A*.*", {"A.TXT", "AB.TXT", "ABC.HEX"}},
        {"A*Z.HEX", {"ABC.HEX"}},           // nothing after '*' counts
        {"NOEXT", {"NOEXT"}},
        {"NOEXT.", {"NOEXT"}},
        {"????????.???", {"A.TXT", "AB.TXT", "ABC.HEX", "NOEXT", "B.T", "README", "X.TX"}},
        {"*.HEX", {"ABC.HEX"}},
        {"Q*.*", {}},
    };
    // With a mask of 0 the folder's own "." and ".." stay out of the sets.
    for (const auto& [pattern, want] : table)
        EXPECT_EQ(names(search_all("C:\\W\\" + pattern, 0)), want) << pattern;
}

TEST_F(DosFindTest, AttributeMaskAndDotEntries) {
    file(drive_c / "top.bin", "");
    file(drive_c / "d" / "f.bin", "x");
    file(drive_c / "d" / ".dot", "");
    fs::create_directories(drive_c / "d" / "inner");
    EXPECT_EQ(names(search_all("C:\\D\\*.*", 0)), (std::set<std::string>{"F.BIN"}));
    // The mask adds to the plain files and does not narrow the search to the hidden ones: F.BIN
    // still comes.
    EXPECT_EQ(names(search_all("C:\\D\\*.*", DOS_ATTR_HIDDEN)), (std::set<std::string>{"F.BIN", "DOT~1"}));
    const auto with_dirs = search_all("C:\\D\\*.*", DOS_ATTR_DIRECTORY);
    EXPECT_EQ(names(with_dirs), (std::set<std::string>{".", "..", "F.BIN", "INNER"}));
    EXPECT_EQ(with_dirs.at(".").attr, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(with_dirs.at("..").attr, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(with_dirs.at("F.BIN").attr, DOS_ATTR_ARCHIVE);
    EXPECT_EQ(with_dirs.at("INNER").size, 0);
    // No dot entries at a drive's root.
    EXPECT_EQ(names(search_all("C:\\*.*", DOS_ATTR_ALL)), (std::set<std::string>{"TOP.BIN", "D"}));
    // This has to run before the change to C:\D, since a drive without a backslash then means that
    // folder.
    EXPECT_EQ(names(search_all("C:*.*", DOS_ATTR_ALL)), (std::set<std::string>{"TOP.BIN", "D"}));
    // Relative to the current directory.
    ASSERT_TRUE(dos_chdir("C:\\D"));
    EXPECT_EQ(names(search_all("*.BIN", 0)), (std::set<std::string>{"F.BIN"}));
    EXPECT_EQ(names(search_all("..\\*.BIN", 0)), (std::set<std::string>{"TOP.BIN"}));
}

// Searches with the full mask, so what is missing from the list is missing for its kind and not
// for its attributes. A link counts as what it leads to: link.bin is listed, the dangling one is
// not.
TEST_F(DosFindTest, OnlyRegularFilesAndDirectoriesAreListed) {
    const fs::path dir = drive_c / "special";
    file(dir / "real.bin", "");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "real.bin", dir / "link.bin");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "sock").string();
    // The path must fit the fixed array with room for its ending zero, or the copy below would run
    // past it.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    // Binding is what makes the socket's name appear in the folder.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(names(search_all("C:\\SPECIAL\\*.*", DOS_ATTR_ALL)),
              (std::set<std::string>{".", "..", "REAL.BIN", "LINK.BIN"}));
    close(s);
}

TEST_F(DosFindTest, DateTimeAndSize) {
    const fs::path p = drive_c / "dated.bin";
    file(p, "12345");
    struct tm tm {};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 5;   // June
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    // Leaves it to mktime to find out whether summer time holds on that local date.
    tm.tm_isdst = -1;
    auto set_mtime = [](const fs::path& f, time_t t) {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    };
    set_mtime(p, mktime(&tm));
    DosFindData d;
    ASSERT_TRUE(dos_findfirst("C:\\DATED.BIN", 0, &d));
    // The year counts from 1980, so 2021 is 41, above four bits of month and five of day.
    EXPECT_EQ(d.date, (41 << 9) | (6 << 5) | 15);
    // Seconds are kept in steps of two, so 31 is stored as 15 and would read back as 30.
    EXPECT_EQ(d.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(d.size, 5);
    EXPECT_EQ(d.attr, DOS_ATTR_ARCHIVE);

    tm.tm_year = 1975 - 1900;
    set_mtime(p, mktime(&tm));
    ASSERT_TRUE(dos_findfirst("C:\\DATED.BIN", 0, &d));
    EXPECT_EQ(d.date >> 9, 0);   // before 1980 counts as 1980

    // A file past 2 GiB is held to the largest 32-bit size.
    const fs::path big = drive_c / "big.bin";
    file(big, "");
    // Sets the length without writing the data. 3 GiB is 3221225472, past INT32_MAX at 2147483647;
    // merely cut to 32 bits it would turn negative.
    fs::resize_file(big, 3ull << 30);
    ASSERT_TRUE(dos_findfirst("C:\\BIG.BIN", 0, &d));
    EXPECT_EQ(d.size, INT32_MAX);
}

TEST_F(DosFindTest, SearchStateAndFailures) {
    for (const char* n : {"A.BIN", "B.BIN", "C.BIN"}) file(drive_c / n, "");
    DosFindData d;
    EXPECT_FALSE(dos_findfirst("Q:\\*.*", DOS_ATTR_ALL, &d));          // unmapped drive
    EXPECT_FALSE(dos_findfirst("C:\\NOPE\\*.*", DOS_ATTR_ALL, &d));    // missing folder
    EXPECT_FALSE(dos_findfirst("C:\\A.BIN\\*.*", DOS_ATTR_ALL, &d));   // a file as folder
    EXPECT_FALSE(dos_findfirst("C:\\*.XYZ", DOS_ATTR_ALL, &d));
    // The failed search just before left nothing in the record to go on with.
    EXPECT_FALSE(dos_findnext(&d));

    // Two searches at once keep their own places.
    DosFindData one, two;
    ASSERT_TRUE(dos_findfirst("C:\\*.BIN", 0, &one));
    ASSERT_TRUE(dos_findfirst("C:\\*.BIN", 0, &two));
    ASSERT_TRUE(dos_findnext(&two));
    ASSERT_TRUE(dos_findnext(&one));
    // Each record has moved one step from its own start, so both stand on the second file. A
    // shared place would have put them on different ones.
    EXPECT_STREQ(one.name, two.name);
    dos_findclose(&one);
    EXPECT_FALSE(dos_findnext(&one));
    // Closing the first search leaves this one its third and last file. After that the end is
    // lasting: asking again still gives nothing.
    ASSERT_TRUE(dos_findnext(&two));
    EXPECT_FALSE(dos_findnext(&two));
    EXPECT_FALSE(dos_findnext(&two));

    // A search started again on the same record starts over.
    ASSERT_TRUE(dos_findfirst("C:\\*.BIN", 0, &one));
    ASSERT_TRUE(dos_findfirst("C:\\*.BIN", 0, &one));
    // Starts at 1 because the search above already gave the first file. Had the second start gone
    // on from the first, the count would fall short of 3.
    int n = 1;
    while (dos_findnext(&one)) ++n;
    EXPECT_EQ(n, 3);
}
