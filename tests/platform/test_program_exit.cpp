// Ending the program: the shutdown steps run, the last registered first and each once, before
// the notes are written and the process exits with its code.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process/program_exit.h"
#include "support/fixture.h"

namespace {
int report_fd = -1;
void say(const char* what) { [[maybe_unused]] ssize_t n = write(report_fd, what, 1); }
void step_a() { say("a"); }
void step_b() { say("b"); }
void step_c() { say("c"); }

// What a child that ran body and then program_exit(code) wrote to the report pipe and to
// standard error, and how it ended.
struct Ended {
    std::string steps, err;
    int status = -1;
};
Ended end_in_child(void (*body)(), int code) {
    int report[2], err[2];
    if (pipe(report) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(err[0]);
        dup2(err[1], 2);
        report_fd = report[1];
        program_exit_set_handler(nullptr);   // the real exit, not the test's
        body();
        program_exit(code);
    }
    close(report[1]);
    close(err[1]);
    Ended e;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) e.steps.append(buf, static_cast<size_t>(n));
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<size_t>(n));
    close(report[0]);
    close(err[0]);
    waitpid(pid, &e.status, 0);
    return e;
}
}  // namespace

class ProgramExitTest : public BpromTest {};

TEST_F(ProgramExitTest, StepsRunLastFirstOnceEachThenTheNotes) {
    const Ended e = end_in_child(
        [] {
            program_exit_add_shutdown(step_a);
            program_exit_add_shutdown(step_b);
            program_exit_add_shutdown(step_a);   // again: still once, in its first place
            program_exit_add_shutdown(step_c);
            program_exit_remove_shutdown(step_c);
            program_exit_note("the settings were not saved");
        },
        7);
    EXPECT_EQ(e.steps, "ba");
    EXPECT_EQ(e.err, "bprom: the settings were not saved\n");
    ASSERT_TRUE(WIFEXITED(e.status));
    EXPECT_EQ(WEXITSTATUS(e.status), 7);
}

// A test's handler ends the run before any step: the test process keeps its terminal.
TEST_F(ProgramExitTest, TheTestHandlerComesFirst) {
    static bool ran;
    ran = false;
    const ShutdownStep note_ran = [] { ran = true; };
    program_exit_add_shutdown(note_ran);
    EXPECT_EQ(run_until_script_ends([] { program_exit(3); }), 3);
    EXPECT_FALSE(ran);
    program_exit_remove_shutdown(note_ran);
}
