// Paths for tests: the shared test data folder, and host paths as DOS paths.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// "Z:" path of a host path, for DOS calls from tests.
std::string dos_path_of(const std::filesystem::path& host_path);
// Test data folder shared by the team (BPROM_TESTDATA_DIR of the CMake cache).
std::filesystem::path testdata_dir();
// The shared hex files; a test that reads them skips, naming the folder, when it is missing
// (a release tarball or a distribution's build has no shared folder beside it).
std::filesystem::path hexfiles_dir();
#define SKIP_WITHOUT_HEXFILES()                                                               \
    if (!std::filesystem::is_directory(hexfiles_dir()))                                        \
    GTEST_SKIP() << "test data folder " << hexfiles_dir().string() << " is missing"
