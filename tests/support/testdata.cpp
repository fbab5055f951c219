/*
 * Turns host paths into DOS paths ("/tmp/a" becomes "Z:\tmp\a") and locates the test data.
 */
#include "support/testdata.h"

std::string dos_path_of(const std::filesystem::path& host_path) {
    std::string s = "Z:";
    for (char c : host_path.string()) s.push_back(c == '/' ? '\\' : c);
    return s;
}

std::filesystem::path testdata_dir() { return BPROM_TESTDATA_DIR; }
std::filesystem::path hexfiles_dir() { return testdata_dir() / "hexfiles"; }
