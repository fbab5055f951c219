// Real-time scheduling for the device runs on real hardware. A programming pulse held too
// long harms the chip, and on a busy machine only a real-time process wakes from a sleep on
// time; without it the waits of a run must spin whole (a core for the whole run).
//
// It is taken while the process still holds the privileges it was started with (after the
// ports are granted, before privilege_drop), in the form those privileges allow:
//  - per run (root, with CAP_SYS_RESOURCE): RLIMIT_RTPRIO is raised to the priority and
//    RLIMIT_MEMLOCK lifted, so that the unprivileged process may switch itself to SCHED_FIFO
//    for each device run and back to SCHED_OTHER when the run ends;
//  - held (CAP_SYS_NICE beside CAP_SYS_RAWIO as file capabilities, which cannot raise a
//    limit): SCHED_FIFO is taken at once and kept to the end of the program, since a process
//    without privileges cannot take it again once it gave it up. The program sleeps in every
//    wait and in every key read, so this costs the machine nothing while nothing runs;
//  - none: waits of up to 10 ms spin whole, as without it.
// Either way the policy carries SCHED_RESET_ON_FORK: a child (the DOS shell, a command) starts
// with ordinary scheduling. Each run also locks the memory it has (mlockall of the current
// pages, where the limit allows it) and unlocks it at its end; future pages are not locked, so
// no later allocation can fail for the lock's sake.
#pragma once
#include <cstdint>
#include <string>

enum class RealtimeGrant { none, per_run, held };

constexpr int REALTIME_PRIORITY = 10;   // SCHED_FIFO, above every ordinary task, below the kernel's own threads

// While privileged. False with one plain line in why_not when it cannot be had; the waits of
// up to 10 ms then spin whole.
bool realtime_prepare(std::string& why_not);
RealtimeGrant realtime_grant();

// Around each device run (nothing without a grant). Should the switch fail at a run, that run's
// short waits spin whole.
void realtime_run_begin();
void realtime_run_end();

// The system calls behind it. Tests put stand-ins here; nullptr puts the real ones back.
struct RealtimeCalls {
    int (*raise_limit)(int resource, uint64_t at_least);   // setrlimit; 0 when the limit is that high now
    int (*set_fifo)(bool on);        // SCHED_FIFO at REALTIME_PRIORITY, or SCHED_OTHER; reset on fork
    int (*lock_memory)(bool on);     // mlockall of the current pages, or munlockall
};
void realtime_set_calls(const RealtimeCalls* calls);
void realtime_reset();   // no grant, not in a run (tests)
