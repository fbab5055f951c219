// The pc room of the platform: the PC hardware the program drives. The I/O port bus with its
// backends (the simulated PC, the real ports through ioperm, no card) and its port log, the
// interrupt flag, the clock with delay_ms in real or virtual time and the spin tail of its
// waits, and real-time scheduling for the device runs. It stands at the bottom of the house and
// uses no other room: what it must call above itself (the signal checkpoint, the screen's idle
// work during waits) it reaches through hooks that the rooms above install.
//
// The PC's I/O port bus and interrupt flag. The backend (simulated PC, real ports, or no
// card) is chosen at start; every access and every change of the interrupt flag can be
// watched by log sinks (the port log file, a test's capture).
#pragma once
#include <cstddef>
#include <cstdint>

class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t in(uint16_t port) = 0;
    // A write from a signal handler (a crash while the socket is powered): only
    // async-signal-safe steps. The real ports' out is one instruction and serves as it is; a
    // backend that formats or allocates in out overrides it.
    virtual void emergency_out(uint16_t port, uint8_t value) { out(port, value); }
};

// No card: writes are lost, reads give 0xFF.
class NoCardPorts : public PortBackend {
public:
    void out(uint16_t, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xFF; }
};

void port_bus_install(PortBackend* backend);   // not owned; nullptr: no card

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
// From a signal handler: the backend's emergency_out, and the sinks' emergency_event. Only
// async-signal-safe steps; the clock is not advanced.
void port_emergency_out(uint16_t port, uint8_t value);

// A fault the hardware reported (the simulation's "fault: " lines): the first one's text is
// kept until cleared, and the runs stop on it at their safe points, since a result read or
// programmed after it cannot be trusted. nullptr: none.
void port_bus_report_fault(const char* text);
const char* port_bus_fault();
void port_bus_clear_fault();

// Save the interrupt flag and mask interrupts; restore the saved flag. On real Linux ports
// a user program cannot mask interrupts, so this is only tracked (and logged).
bool irq_save_and_mask();
void irq_restore(bool saved);
bool irq_enabled();

// One line of the port log.
enum class PortEventKind : uint8_t { out, in, irq_off, irq_restore, sim };
struct PortEvent {
    uint64_t time_us;
    PortEventKind kind;
    uint16_t port;
    uint8_t value;
    const char* text;   // sim lines only
};

// Formats an event as its log line without the line end: "T out 2E0 E3", "T in 61 00",
// "T irq off", "T irq restore", "T sim TEXT". Returns the length (truncated to size - 1).
size_t port_event_format(const PortEvent& e, char* buf, size_t size);

class PortLogSink {
public:
    virtual ~PortLogSink() = default;
    virtual void port_event(const PortEvent& e) = 0;
    // An access of port_emergency_out, from a signal handler: async-signal-safe steps only.
    // Nothing by default.
    virtual void emergency_event(const PortEvent&) {}
};
void port_log_attach(PortLogSink* sink);   // not owned; a few at a time
void port_log_detach(PortLogSink* sink);

// A line from the simulated hardware (a fault, a fuse blown): "T sim TEXT". Sinks that
// write files flush on these, so they survive a killed run.
void port_log_note(const char* text);
// Something watches the bus (a port log, a capture): a note is worth its formatting.
bool port_log_watched();
