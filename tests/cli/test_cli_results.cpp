// The result words: one table with their exit codes, each word once, and of two outcomes of one
// run the one that names it, in the documented order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli_results.h"

namespace {

std::vector<RunResult> all_results() {
    std::vector<RunResult> all;
    for (size_t i = 0; i < RUN_RESULT_COUNT; ++i) all.push_back(RUN_RESULTS[i].result);
    return all;
}

}  // namespace

TEST(RunResults, EachWordOnceWithItsExitCode) {
    const struct {
        const char* word;
        int exit_code;
    } expected[] = {
        {"ok", 0},          {"marginal", 0},     {"differs", 1},     {"not-blank", 1},    {"used", 1},
        {"unstable", 1},    {"line-fault", 1},   {"empty", 1},       {"fuse-failed", 1},  {"no-fuse-blew", 1},
        {"not-4-bit", 2},   {"does-not-fit", 2}, {"pulse-too-long", 3}, {"fault", 3},     {"in-use", 3},
        {"no-card", 3},     {"stopped", RESULT_EXIT_SIGNAL}, {"error", 2},
    };
    ASSERT_EQ(RUN_RESULT_COUNT, std::size(expected));
    std::set<std::string> words;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.word);
        const RunResultEntry* entry = run_result_named(e.word);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->exit_code, e.exit_code);
        EXPECT_STREQ(run_result_word(entry->result), e.word);
        EXPECT_EQ(run_result_good(e.word), e.exit_code == 0);
        words.insert(e.word);
    }
    EXPECT_EQ(words.size(), RUN_RESULT_COUNT);
    // The word earlier versions wrote is none of them: the tally counts it as its own.
    EXPECT_EQ(run_result_named("refused"), nullptr);
    EXPECT_EQ(run_result_named("OK"), nullptr);
    EXPECT_FALSE(run_result_good("refused"));
}

// pulse-too-long, stopped, the card's words, an empty socket, no-fuse-blew, line-fault,
// unstable, used, fuse-failed, differs; then the rest; ok and marginal only when nothing else.
TEST(RunResults, OfTwoOutcomesTheFirstInOrderNamesTheRun) {
    const std::vector<std::vector<RunResult>> order = {
        {RunResult::pulse_too_long},
        {RunResult::stopped},
        {RunResult::fault, RunResult::in_use, RunResult::no_card},
        {RunResult::empty},
        {RunResult::no_fuse_blew},
        {RunResult::line_fault},
        {RunResult::unstable},
        {RunResult::used},
        {RunResult::fuse_failed},
        {RunResult::differs},
        {RunResult::not_blank},
        {RunResult::not_4_bit, RunResult::does_not_fit},
        {RunResult::error},
        {RunResult::marginal},
        {RunResult::ok},
    };
    size_t listed = 0;
    for (const auto& tier : order) listed += tier.size();
    ASSERT_EQ(listed, RUN_RESULT_COUNT);
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = 0; j < order.size(); ++j)
            for (RunResult a : order[i])
                for (RunResult b : order[j]) {
                    SCOPED_TRACE(std::string(run_result_word(a)) + " and " + run_result_word(b));
                    // Of one tier, the first noted stays.
                    const RunResult first = i <= j ? a : b;
                    EXPECT_EQ(run_result_first(a, b), first);
                }
    for (RunResult r : all_results()) EXPECT_EQ(run_result_first(r, r), r);
}
