/*
 * A single table ties every run result to its word, exit code and rank, and the functions below
 * are linear scans of it. Code that holds a result looks up its entry, code that holds a word read
 * as text looks up by that word, and two outcomes of one run are settled by comparing their ranks.
 * The rank is independent of the table's order.
 */
#include "cli/cli_results.h"

const RunResultEntry RUN_RESULTS[] = {
    {RunResult::ok, "ok", 0, 100},
    {RunResult::marginal, "marginal", 0, 99},
    {RunResult::differs, "differs", 1, 10},
    {RunResult::not_blank, "not-blank", 1, 11},
    {RunResult::used, "used", 1, 8},
    {RunResult::unstable, "unstable", 1, 7},
    {RunResult::line_fault, "line-fault", 1, 6},
    {RunResult::empty, "empty", 1, 4},
    {RunResult::fuse_failed, "fuse-failed", 1, 9},
    {RunResult::no_fuse_blew, "no-fuse-blew", 1, 5},
    {RunResult::not_4_bit, "not-4-bit", 2, 12},
    {RunResult::does_not_fit, "does-not-fit", 2, 12},
    {RunResult::pulse_too_long, "pulse-too-long", 3, 1},
    {RunResult::fault, "fault", 3, 3},
    {RunResult::in_use, "in-use", 3, 3},
    {RunResult::no_card, "no-card", 3, 3},
    {RunResult::stopped, "stopped", RESULT_EXIT_SIGNAL, 2},
    {RunResult::error, "error", 2, 13},
};
const size_t RUN_RESULT_COUNT = sizeof RUN_RESULTS / sizeof RUN_RESULTS[0];

const char* const RETIRED_RESULT_WORDS[] = {"refused"};
const size_t RETIRED_RESULT_COUNT = sizeof RETIRED_RESULT_WORDS / sizeof RETIRED_RESULT_WORDS[0];

const RunResultEntry& run_result_entry(RunResult result) {
    for (const RunResultEntry& e : RUN_RESULTS)
        if (e.result == result) return e;
    // A value without an entry is treated as error, which works only while error stays the last
    // row.
    return RUN_RESULTS[RUN_RESULT_COUNT - 1];
}

const char* run_result_word(RunResult result) { return run_result_entry(result).word; }

const RunResultEntry* run_result_named(std::string_view word) {
    for (const RunResultEntry& e : RUN_RESULTS)
        if (word == e.word) return &e;
    return nullptr;
}

RunResult run_result_first(RunResult a, RunResult b) {
    // Equal ranks keep a, so the order of the arguments matters among fault, in_use and no_card,
    // all of rank 3. With differs (10) and line_fault (6), line_fault is returned from either
    // side.
    return run_result_entry(b).rank < run_result_entry(a).rank ? b : a;
}

bool run_result_good(std::string_view word) {
    const RunResultEntry* e = run_result_named(word);
    // An unknown or retired word has no entry and so is not good.
    return e && e->exit_code == 0;
}
