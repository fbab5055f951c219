#include "platform/pc/ports_real.h"

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace {
struct Range {
    unsigned long from, count;
};
constexpr Range wanted[] = {{0x200, 0xF3}, {0x42, 2}, {0x61, 1}};
constexpr int RANGE_COUNT = sizeof wanted / sizeof wanted[0];

// What was granted, kept in plain storage so that a forked child can read it without
// allocating.
Range granted_ranges[RANGE_COUNT] = {};
volatile int granted_count = 0;

#if defined(__x86_64__) || defined(__i386__)
int real_permission(unsigned long from, unsigned long count, int turn_on) { return ioperm(from, count, turn_on); }
#else
int real_permission(unsigned long, unsigned long, int) {
    errno = ENOSYS;
    return -1;
}
#endif
PortPermissionFn permission = real_permission;

void release_all() {
    for (int i = granted_count - 1; i >= 0; --i) permission(granted_ranges[i].from, granted_ranges[i].count, 0);
    granted_count = 0;
}
}  // namespace

void ports_set_permission_function(PortPermissionFn fn) { permission = fn ? fn : real_permission; }
void ports_forget_grants() { granted_count = 0; }

void ports_release_in_child() {
    // Errors are of no use here: the child cannot report them, and a range that was never
    // granted is simply not there.
    const int n = granted_count;
    for (int i = 0; i < n; ++i) {
        const int saved = errno;
        permission(granted_ranges[i].from, granted_ranges[i].count, 0);
        errno = saved;
    }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// A port outside what ioperm granted would end the program with SIGSEGV; such an access is
// treated as a port that nothing answers.
bool granted(uint16_t port) { return (port >= 0x200 && port <= 0x2F2) || port == 0x42 || port == 0x43 || port == 0x61; }

class RealPorts : public PortBackend {
public:
    void out(uint16_t port, uint8_t value) override {
        if (granted(port)) outb(value, port);
    }
    uint8_t in(uint16_t port) override { return granted(port) ? inb(port) : 0xFF; }
};
}  // namespace

PortBackend* ports_real_open(std::string& error) {
    release_all();   // a second open starts from nothing, so the record never overflows
    for (const Range& r : wanted) {
        if (permission(r.from, r.count, 1) != 0) {
            const int e = errno;
            release_all();
            if (e == EPERM)
                error = "BPROM_CARD=ports needs root or the CAP_SYS_RAWIO capability to reach the I/O ports";
            else
                error = std::string("BPROM_CARD=ports cannot reach the I/O ports (") + std::strerror(e) +
                        "); it needs root or the CAP_SYS_RAWIO capability on an x86 Linux PC";
            return nullptr;
        }
        granted_ranges[granted_count] = r;
        granted_count = granted_count + 1;
    }
    static RealPorts ports;
    return &ports;
}
#else
PortBackend* ports_real_open(std::string& error) {
    error = "BPROM_CARD=ports is not available on this machine: it has no x86 I/O ports";
    return nullptr;
}
#endif
