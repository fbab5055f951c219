// Least privilege: leaving root for the user who started sudo, dropping the raw-I/O
// capability, and the interpreter's child giving back every granted port range. No real port
// is ever granted here: the grants go through a stand-in for ioperm.
#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/interpreter.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports_real.h"
#include "platform/pc/realtime.h"
#include "platform/process/privilege.h"
#include "support/fixture.h"
#include "support/run_command.h"

namespace {
// Runs body in a forked child and returns what it wrote to the pipe (its report), or
// "exit N" / "signal N" appended when it did not end with 0.
template <class Body>
std::string in_child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string report = body();
        const ssize_t w = write(fds[1], report.data(), report.size());
        _exit(w == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status))
                                   : " exit " + std::to_string(WEXITSTATUS(status));
    return out;
}

std::string ids() {
    uid_t r, e, s;
    gid_t rg, eg, sg;
    getresuid(&r, &e, &s);
    getresgid(&rg, &eg, &sg);
    std::ostringstream o;
    o << "uid " << r << " " << e << " " << s << " gid " << rg << " " << eg << " " << sg;
    return o.str();
}

std::string groups() {
    gid_t list[64];
    const int n = getgroups(64, list);
    std::ostringstream o;
    o << "groups";
    for (int i = 0; i < n; ++i) o << " " << list[i];
    return o.str();
}

struct Caps {
    uint64_t effective = 0, permitted = 0, inheritable = 0;
};
Caps caps() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2] = {};
    syscall(SYS_capget, &h, d);
    Caps c;
    c.effective = d[0].effective | uint64_t(d[1].effective) << 32;
    c.permitted = d[0].permitted | uint64_t(d[1].permitted) << 32;
    c.inheritable = d[0].inheritable | uint64_t(d[1].inheritable) << 32;
    return c;
}

SudoCaller sudo_caller(const char* uid, const char* gid) {
    SudoCaller c;
    if (uid) c.uid = uid;
    if (gid) c.gid = gid;
    return c;
}

// Becomes nobody with exactly these capabilities (effective and permitted, and inheritable
// when asked), as a program with them as file capabilities run by an ordinary user. "" when
// that worked.
std::string become_nobody_with(uint32_t wanted, bool inheritable = false) {
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return "no keepcaps";
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        return "no user";
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2] = {};
    d[0].effective = d[0].permitted = wanted;
    if (inheritable) d[0].inheritable = wanted;
    if (syscall(SYS_capset, &h, d) != 0) return "no capset";
    return "";
}
}  // namespace

TEST(PrivilegeDrop, SudoRootBecomesTheInvokingUserForGood) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const std::string report = in_child([] {
        setenv("HOME", "/root", 1);
        std::string home = "/root", error;
        if (!privilege_drop(sudo_caller("65534", "65534"), home, error)) return "refused: " + error;
        const bool regained = setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0;
        const Caps c = caps();
        std::ostringstream o;
        o << ids() << " " << groups() << " regained " << regained << " caps " << c.effective << " " << c.permitted
          << " home " << home << " HOME " << std::getenv("HOME");
        return o.str();
    });
    // nobody has no supplementary groups of its own: only its own group is left. The
    // interpreter's programs see the user's home too.
    EXPECT_EQ(report, "uid 65534 65534 65534 gid 65534 65534 65534 groups 65534 regained 0 caps 0 0 home /nonexistent "
                      "HOME /nonexistent");
}

TEST(PrivilegeDrop, HomeTheOperatorChoseIsKept) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const std::string report = in_child([] {
        setenv("HOME", "/srv/prom", 1);
        std::string home = "/srv/prom", error;
        if (!privilege_drop(sudo_caller("65534", "65534"), home, error)) return "refused: " + error;
        return ids() + " home " + home + " HOME " + std::getenv("HOME");
    });
    EXPECT_EQ(report, "uid 65534 65534 65534 gid 65534 65534 65534 home /srv/prom HOME /srv/prom");
}

// What sudo may or may not have left: root without sudo stays root; a sudo environment that
// names nobody is refused, and the caller ends the program.
TEST(PrivilegeDrop, SudoEnvironmentCases) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        const char* uid;
        const char* gid;
        bool accepted;
    };
    const Case cases[] = {
        {nullptr, nullptr, true},  {"0", "0", true},         {"abc", "65534", false}, {"65534", "", false},
        {"-1", "65534", false},    {"65534", nullptr, false}, {nullptr, "65534", false},
        {"4294967295", "65534", false}, {" 65534", "65534", false}, {"65534x", "65534", false},
    };
    for (const Case& c : cases) {
        const std::string report = in_child([&] {
            std::string home, error;
            const bool ok = privilege_drop(sudo_caller(c.uid, c.gid), home, error);
            return std::string(ok ? "ok " : "refused ") + ids() + (ok || !error.empty() ? "" : " no message");
        });
        const std::string expect = std::string(c.accepted ? "ok " : "refused ") + "uid 0 0 0 gid 0 0 0";
        EXPECT_EQ(report, expect) << "SUDO_UID=" << (c.uid ? c.uid : "(unset)") << " SUDO_GID=" << (c.gid ? c.gid : "(unset)");
    }
}

// The same process shape as a program with cap_sys_rawio+ep run by an ordinary user.
TEST(PrivilegeDrop, RawIoCapabilityLeavesEverySet) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const std::string report = in_child([]() -> std::string {
        if (std::string e = become_nobody_with(1u << CAP_SYS_RAWIO, true); !e.empty()) return e;
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) != 0) return "no ambient";
        const Caps before = caps();
        if (before.effective != 1u << CAP_SYS_RAWIO) return "setup failed";

        std::string home, error;
        if (!privilege_drop(SudoCaller{}, home, error)) return "refused: " + error;
        const Caps after = caps();
        const int ambient = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_RAWIO, 0, 0);
        // Taking it back must fail now.
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[2] = {};
        d[0].effective = d[0].permitted = 1u << CAP_SYS_RAWIO;
        const bool regained = syscall(SYS_capset, &h, d) == 0;
        std::ostringstream o;
        o << ids() << " caps " << after.effective << " " << after.permitted << " " << after.inheritable << " ambient "
          << ambient << " regained " << regained;
        return o.str();
    });
    EXPECT_EQ(report, "uid 65534 65534 65534 gid 65534 65534 65534 caps 0 0 0 ambient 0 regained 0");
}

// ---- Real-time scheduling, taken while the privileges last --------------------------------

namespace {
// The calling thread's policy as "fifo 10 reset" / "other 0 reset" / "other 0".
std::string policy() {
    const int p = sched_getscheduler(0);
    sched_param sp{};
    sched_getparam(0, &sp);
    std::string s = (p & ~SCHED_RESET_ON_FORK) == SCHED_FIFO ? "fifo" : (p & ~SCHED_RESET_ON_FORK) == SCHED_OTHER ? "other" : "?";
    s += " " + std::to_string(sp.sched_priority);
    if (p & SCHED_RESET_ON_FORK) s += " reset";
    return s;
}

// The policy a child of this process starts with.
std::string child_policy() {
    return in_child([] { return policy(); });
}


// Root here may lack CAP_SYS_RESOURCE (a container): then it cannot raise a hard limit.
bool may_raise_limits() {
    const Caps c = caps();
    return (c.effective >> CAP_SYS_RESOURCE) & 1;
}
}  // namespace

// cap_sys_rawio,cap_sys_nice+ep run by an ordinary user: SCHED_FIFO is taken before the
// capabilities go and kept, and no child inherits it.
TEST(RealtimeGrant, NiceCapabilityHoldsFifoPastTheDrop) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const std::string report = in_child([]() -> std::string {
        if (std::string e = become_nobody_with(1u << CAP_SYS_RAWIO | 1u << CAP_SYS_NICE); !e.empty()) return e;
        realtime_reset();
        std::string why_not, home, error;
        const bool granted = realtime_prepare(why_not);
        if (!privilege_drop(SudoCaller{}, home, error)) return "refused: " + error;
        std::ostringstream o;
        o << "granted " << granted << " held " << (realtime_grant() == RealtimeGrant::held) << " caps "
          << caps().effective << " " << policy();
        realtime_run_begin();
        o << " | run " << policy();
        realtime_run_end();
        o << " | after " << policy() << " | child " << child_policy();
        return o.str();
    });
    EXPECT_EQ(report, "granted 1 held 1 caps 0 fifo 10 reset | run fifo 10 reset | after fifo 10 reset | child other 0");
}

// Started through sudo: where root may raise the limits, each run switches to SCHED_FIFO and
// back as the invoking user; where it may not, the policy is held as with the capability.
TEST(RealtimeGrant, SudoRunSwitchesForEachRunWhereTheLimitsAllow) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const bool per_run = may_raise_limits();
    const std::string report = in_child([]() -> std::string {
        realtime_reset();
        std::string why_not, home, error;
        if (!realtime_prepare(why_not)) return "not granted: " + why_not;
        if (!privilege_drop(sudo_caller("65534", "65534"), home, error)) return "refused: " + error;
        std::ostringstream o;
        o << ids() << " | " << policy();
        realtime_run_begin();
        o << " | run " << policy() << " child " << child_policy();
        realtime_run_end();
        o << " | after " << policy();
        return o.str();
    });
    const std::string nobody = "uid 65534 65534 65534 gid 65534 65534 65534";
    if (per_run)
        EXPECT_EQ(report, nobody + " | other 0 reset | run fifo 10 reset child other 0 | after other 0 reset");
    else
        EXPECT_EQ(report, nobody + " | fifo 10 reset | run fifo 10 reset child other 0 | after fifo 10 reset");
}

// An ordinary user without capabilities: refused with one line, ordinary scheduling, and the
// short waits spin whole.
TEST(RealtimeGrant, OrdinaryUserGetsNoneAndSpins) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    const std::string report = in_child([]() -> std::string {
        if (std::string e = become_nobody_with(0); !e.empty()) return e;
        realtime_reset();
        clock_spin_short_waits(0);
        std::string why_not;
        const bool granted = realtime_prepare(why_not);
        std::ostringstream o;
        o << "granted " << granted << " spin " << clock_spin_short_waits_ms() << " " << policy() << " said "
          << !why_not.empty();
        return o.str();
    });
    EXPECT_EQ(report, "granted 0 spin 10 other 0 said 1");
}

// ---- Port ranges and the interpreter's child ---------------------------------------------

namespace {
int grant_log_fd = -1;
int fail_on_call = -1;   // which call of the stand-in fails with EPERM; -1 none
int calls = 0;

// Stands in for ioperm: notes "pid from count on" and grants nothing. Only write(2) and
// plain arithmetic, as it runs between fork and exec.
int fake_permission(unsigned long from, unsigned long count, int on) {
    if (calls++ == fail_on_call) {
        errno = EPERM;
        return -1;
    }
    char line[64];
    int n = 0;
    auto put_number = [&](unsigned long v, unsigned base) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = "0123456789ABCDEF"[v % base];
            v /= base;
        } while (v);
        while (k) line[n++] = digits[--k];
    };
    put_number(static_cast<unsigned long>(getpid()), 10);
    line[n++] = ' ';
    put_number(from, 16);
    line[n++] = ' ';
    put_number(count, 16);
    line[n++] = ' ';
    line[n++] = static_cast<char>('0' + on);
    line[n++] = '\n';
    const ssize_t w = write(grant_log_fd, line, static_cast<size_t>(n));
    (void)w;
    return 0;
}
}  // namespace

class PortGrantTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        log = (tmp / "grants.log").string();
        grant_log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(grant_log_fd, 0);
        calls = 0;
        fail_on_call = -1;
        ports_set_permission_function(fake_permission);
        interpreter_set_program("/bin/sh");
    }
    void TearDown() override {
        ports_forget_grants();
        ports_set_permission_function(nullptr);
        close(grant_log_fd);
        BpromTest::TearDown();
    }
    // The lines noted since the last call, with "self" or "child" in place of the pid.
    std::vector<std::string> noted() {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            const std::string pid = l.substr(0, l.find(' '));
            lines.push_back((pid == std::to_string(getpid()) ? "self" : "child") + l.substr(pid.size()));
        }
        if (truncate(log.c_str(), 0) != 0) ADD_FAILURE() << "cannot empty " << log;
        return lines;
    }
    std::string log;
};

TEST_F(PortGrantTest, InterpreterChildGivesBackEveryGrantedRange) {
    std::string error;
    // The backend is never installed or used: its ports were not really granted.
    ASSERT_NE(ports_real_open(error), nullptr) << error;
    EXPECT_EQ(noted(), (std::vector<std::string>{"self 200 F3 1", "self 42 2 1", "self 61 1 1"}));

    EXPECT_EQ(run_interpreter("exit 5"), 5);
    EXPECT_EQ(noted(), (std::vector<std::string>{"child 200 F3 0", "child 42 2 0", "child 61 1 0"}));

    // The program itself keeps its ports for the next operation.
    EXPECT_EQ(run_interpreter(""), 0);   // /bin/sh with no terminal input ends at once
    EXPECT_EQ(noted().size(), 3u);
}

TEST_F(PortGrantTest, RefusedGrantUndoesTheRangesAlreadyHadAndLeavesNothingForTheChild) {
    fail_on_call = 1;   // the timer counter ports
    std::string error;
    EXPECT_EQ(ports_real_open(error), nullptr);
    EXPECT_NE(error.find("root or the CAP_SYS_RAWIO capability"), std::string::npos) << error;
    EXPECT_EQ(noted(), (std::vector<std::string>{"self 200 F3 1", "self 200 F3 0"}));

    EXPECT_EQ(run_interpreter("exit 0"), 0);
    EXPECT_TRUE(noted().empty());
}

TEST_F(PortGrantTest, WithNoGrantTheChildCallsNothing) {
    EXPECT_EQ(run_interpreter("exit 0"), 0);
    EXPECT_TRUE(noted().empty());
}

// ---- The built program: files are the user's from the first one --------------------------

namespace {
struct RunResult {
    int code;
    std::string err;
};
RunResult run_binary(const std::string& dir, const std::string& env) {
    const CommandResult r = run_command("cd " + shell_quote(dir) + " && env BPROM_SPEED=fast " + env +
                                        " timeout 20 " + shell_quote(BPROM_BINARY) + " </dev/null 2>&1 >/dev/null");
    return {r.code, r.out};
}
uid_t owner(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}
}  // namespace

class SudoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root";
        char templ[] = "/tmp/bprom-sudo-XXXXXX";
        dir = mkdtemp(templ);
        std::filesystem::permissions(dir, std::filesystem::perms::all);   // the user may write here
        closed = dir / "root-only";
        std::filesystem::create_directory(closed);
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir, closed;
    const std::string sudo = "SUDO_UID=65534 SUDO_GID=65534 BPROM_DRIVE_C=" ;
};

TEST_F(SudoRunTest, ChipFileAndPortLogAreCreatedAsTheInvokingUser) {
    const RunResult r = run_binary(dir.string(), sudo + (dir / "C").string() + " BPROM_SIM_CHIP=" + (dir / "a.chip").string() +
                                                " BPROM_PORT_LOG=" + (dir / "ports.log").string());
    // With no terminal the run ends before the screen; the files are there by then.
    EXPECT_EQ(owner(dir / "a.chip"), 65534u) << r.err;
    EXPECT_EQ(owner(dir / "ports.log"), 65534u) << r.err;
}

TEST_F(SudoRunTest, FolderOnlyRootMayWriteIsRefusedWithOneLine) {
    struct Case {
        std::string env, named;
    };
    const Case cases[] = {
        {"BPROM_SIM_CHIP=" + (closed / "a.chip").string(), (closed / "a.chip").string()},
        {"BPROM_SIM_CHIP=none BPROM_PORT_LOG=" + (closed / "p.log").string(), (closed / "p.log").string()},
    };
    for (const Case& c : cases) {
        const RunResult r = run_binary(dir.string(), sudo + (dir / "C").string() + " " + c.env);
        EXPECT_EQ(r.code, 1) << c.env;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(c.named)) << c.named;
    }
}

TEST_F(SudoRunTest, SudoEnvironmentNamingNobodyEndsTheRunBeforeAnyFile) {
    const RunResult r = run_binary(dir.string(), "SUDO_UID=someone SUDO_GID=65534 BPROM_SIM_CHIP=" + (dir / "a.chip").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("SUDO_UID and SUDO_GID"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.chip"));
}
