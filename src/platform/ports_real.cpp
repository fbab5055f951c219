/*
 * Asks the kernel for the port ranges, then hands out a backend that checks every port number
 * before it runs the I/O instruction. Opening is all or nothing: one refused range takes back the
 * rest and yields nullptr with a message. On other processors only the message remains.
 */
#include "platform/ports_real.h"

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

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
    struct Range {
        unsigned long from, count;
    };
    // Start and count: 0x200 + 0xF3 - 1 = 0x2F2, the upper bound in granted(), so the two must
    // change together.
    static const Range ranges[] = {{0x200, 0xF3}, {0x42, 2}, {0x61, 1}};
    for (const Range& r : ranges) {
        if (ioperm(r.from, r.count, 1) != 0) {
            // Saved first, since the ioperm calls below may overwrite errno.
            const int e = errno;
            for (const Range& undo : ranges) ioperm(undo.from, undo.count, 0);
            if (e == EPERM)
                error = "BPROM_CARD=ports needs root or the CAP_SYS_RAWIO capability to reach the I/O ports";
            else
                error = std::string("BPROM_CARD=ports cannot reach the I/O ports (") + std::strerror(e) +
                        "); it needs root or the CAP_SYS_RAWIO capability on an x86 Linux PC";
            return nullptr;
        }
    }
    // Static, so the pointer stays valid after return and the caller must not delete it.
    static RealPorts ports;
    return &ports;
}
#else
PortBackend* ports_real_open(std::string& error) {
    error = "BPROM_CARD=ports is not available on this machine: it has no x86 I/O ports";
    return nullptr;
}
#endif
