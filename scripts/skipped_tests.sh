#!/usr/bin/env bash
# Lists the tests of the last ctest run that skipped, each with the reason it gave
# (GoogleTest's GTEST_SKIP() << reason). Usage: skipped_tests.sh BUILD_DIR
set -u
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); why = ""; taking = 0; next }
    /: Skipped$/ { taking = 1; next }
    /^\[  SKIPPED \]/ { if (taking) { skipped[++n] = name ": " (why == "" ? "(no reason given)" : why) } taking = 0; next }
    taking && NF { why = why == "" ? $0 : why " " $0 }
    END {
        if (n == 0) exit
        print n " skipped, and why:"
        for (i = 1; i <= n; ++i) print "  " skipped[i]
    }
' "$log"
