#include "platform/pc/realtime.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "platform/pc/clock.h"

namespace {
// The waits of a run on real hardware without real-time scheduling: see main's card set-up.
constexpr unsigned SPIN_WHOLE_MS = 10;

int real_raise_limit(int resource, uint64_t at_least) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0) return -1;
    const rlim_t want = at_least == UINT64_MAX ? RLIM_INFINITY : static_cast<rlim_t>(at_least);
    auto reaches = [&](rlim_t v) { return v == RLIM_INFINITY || (want != RLIM_INFINITY && v >= want); };
    if (reaches(r.rlim_cur)) return 0;
    r.rlim_cur = want;
    if (!reaches(r.rlim_max)) r.rlim_max = want;   // only with CAP_SYS_RESOURCE
    return setrlimit(resource, &r);
}

int real_set_fifo(bool on) {
    sched_param p{};
    p.sched_priority = on ? REALTIME_PRIORITY : 0;
    // The flag stays on the way back too: a process without privileges may not clear it.
    return sched_setscheduler(0, (on ? SCHED_FIFO : SCHED_OTHER) | SCHED_RESET_ON_FORK, &p);
}

int real_lock_memory(bool on) { return on ? mlockall(MCL_CURRENT) : munlockall(); }

constexpr RealtimeCalls REAL_CALLS = {real_raise_limit, real_set_fifo, real_lock_memory};

struct RealtimeState {
    const RealtimeCalls* calls = &REAL_CALLS;
    RealtimeGrant grant = RealtimeGrant::none;
    bool in_run = false, locked = false, spinning = false;
};
RealtimeState rt;
}  // namespace

void realtime_set_calls(const RealtimeCalls* calls) { rt.calls = calls ? calls : &REAL_CALLS; }

void realtime_reset() {
    const RealtimeCalls* calls = rt.calls;
    rt = RealtimeState{};
    rt.calls = calls;
}

RealtimeGrant realtime_grant() { return rt.grant; }

bool realtime_prepare(std::string& why_not) {
    rt.grant = RealtimeGrant::none;
    // With the privileges it can be had now, or not at all.
    if (rt.calls->set_fifo(true) != 0) {
        why_not = "real-time scheduling cannot be had (it needs root or the CAP_SYS_NICE capability): "
                  "waits of up to 10 ms spin whole, a processor core for each run";
        clock_spin_short_waits(SPIN_WHOLE_MS);
        return false;
    }
    // Whether it can be had again without them is up to RLIMIT_RTPRIO.
    rt.calls->raise_limit(RLIMIT_MEMLOCK, UINT64_MAX);
    if (rt.calls->raise_limit(RLIMIT_RTPRIO, REALTIME_PRIORITY) == 0 && rt.calls->set_fifo(false) == 0) {
        rt.grant = RealtimeGrant::per_run;
    } else {
        rt.grant = RealtimeGrant::held;
    }
    return true;
}

void realtime_run_begin() {
    if (rt.grant == RealtimeGrant::none || rt.in_run) return;
    rt.in_run = true;
    rt.locked = rt.calls->lock_memory(true) == 0;
    if (rt.grant == RealtimeGrant::per_run && rt.calls->set_fifo(true) != 0) {
        rt.spinning = true;
        clock_spin_short_waits(SPIN_WHOLE_MS);
    }
}

void realtime_run_end() {
    if (!rt.in_run) return;
    rt.in_run = false;
    if (rt.spinning) {
        clock_spin_short_waits(0);
        rt.spinning = false;
    } else if (rt.grant == RealtimeGrant::per_run) {
        rt.calls->set_fifo(false);
    }
    if (rt.locked) rt.calls->lock_memory(false);
    rt.locked = false;
}
