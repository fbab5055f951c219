// The cases of a benchmark: every one, or the one that --case NAME names.
#pragma once
#include <cstdio>
#include <cstring>

// Reads the command line into only (nullptr: every case); false after the usage on standard
// error when it holds anything else. names lists the cases for the usage ("a|b|c").
inline bool bench_case_option(int argc, char** argv, const char* names, const char*& only) {
    only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--case %s]\n", argv[0], names);
            return false;
        }
    }
    return true;
}
