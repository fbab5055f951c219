/*
 * Carries each port access from the program to the installed backend and tells the attached sinks
 * about it. An access first moves the clock on, then reaches the backend and, when something
 * watches, the sinks as a timed event. The backend, the sinks, the interrupt flag and the first
 * fault are plain shared state without a lock.
 */
#include "platform/pc/ports.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/pc/clock.h"

namespace {
NoCardPorts no_card;
PortBackend* bus = &no_card;
bool interrupts_on = true;

constexpr int MAX_SINKS = 4;
PortLogSink* sinks[MAX_SINKS] = {};
int sink_count = 0;

std::string bus_fault;
bool bus_faulted = false;

// Every sink gets the same event with one time stamp, in the order they were attached. Callers
// test sink_count first, so an unwatched bus never reads the clock here.
void emit(PortEventKind kind, uint16_t port, uint8_t value, const char* text = nullptr) {
    const PortEvent e{clock_now_us(), kind, port, value, text};
    for (int i = 0; i < sink_count; ++i) sinks[i]->port_event(e);
}
}  // namespace

void port_bus_install(PortBackend* b) { bus = b ? b : &no_card; }

void port_out(uint16_t port, uint8_t value) {
    clock_port_access();
    // Logged first, so that what the hardware reports about a write follows it.
    if (sink_count) emit(PortEventKind::out, port, value);
    bus->out(port, value);
}

uint8_t port_in(uint16_t port) {
    clock_port_access();
    // The value must be known before it can be logged, so a sim line the backend notes during a
    // read stands before its in line, the reverse of a write.
    const uint8_t v = bus->in(port);
    if (sink_count) emit(PortEventKind::in, port, v);
    return v;
}

void port_emergency_out(uint16_t port, uint8_t value) {
    const PortEvent e{clock_now_us(), PortEventKind::out, port, value, nullptr};
    for (int i = 0; i < sink_count; ++i) sinks[i]->emergency_event(e);
    bus->emergency_out(port, value);
}

void port_bus_report_fault(const char* text) {
    if (bus_faulted) return;
    // A flag of its own, so that a fault with null or empty text still counts. The text is copied,
    // and the caller's buffer may go.
    bus_faulted = true;
    bus_fault = text ? text : "";
}

const char* port_bus_fault() { return bus_faulted ? bus_fault.c_str() : nullptr; }

void port_bus_clear_fault() {
    bus_faulted = false;
    bus_fault.clear();
}

bool irq_save_and_mask() {
    // Pairs can nest: an inner call saves false, so its restore leaves interrupts masked until the
    // outer one puts back true.
    const bool saved = interrupts_on;
    interrupts_on = false;
    if (sink_count) emit(PortEventKind::irq_off, 0, 0);
    return saved;
}

void irq_restore(bool saved) {
    interrupts_on = saved;
    if (sink_count) emit(PortEventKind::irq_restore, 0, 0);
}

bool irq_enabled() { return interrupts_on; }

size_t port_event_format(const PortEvent& e, char* buf, size_t size) {
    int n = 0;
    switch (e.kind) {
    case PortEventKind::out:
        n = std::snprintf(buf, size, "%" PRIu64 " out %X %02X", e.time_us, e.port, e.value);
        break;
    case PortEventKind::in:
        n = std::snprintf(buf, size, "%" PRIu64 " in %X %02X", e.time_us, e.port, e.value);
        break;
    case PortEventKind::irq_off: n = std::snprintf(buf, size, "%" PRIu64 " irq off", e.time_us); break;
    case PortEventKind::irq_restore: n = std::snprintf(buf, size, "%" PRIu64 " irq restore", e.time_us); break;
    case PortEventKind::sim:
        n = std::snprintf(buf, size, "%" PRIu64 " sim %s", e.time_us, e.text ? e.text : "");
        break;
    }
    if (n < 0) n = 0;
    // snprintf gives the full length even when it cut the text: 13 characters into a size of 8
    // return 7. Size 0 leaves first, since size - 1 would wrap.
    if (size == 0) return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void port_log_attach(PortLogSink* sink) {
    if (!sink) return;
    for (int i = 0; i < sink_count; ++i)
        if (sinks[i] == sink) return;
    if (sink_count < MAX_SINKS) sinks[sink_count++] = sink;
}

void port_log_detach(PortLogSink* sink) {
    for (int i = 0; i < sink_count; ++i)
        if (sinks[i] == sink) {
            // Closes the gap so that the sinks stay packed from 0 in their order, as emit needs.
            for (int j = i; j + 1 < sink_count; ++j) sinks[j] = sinks[j + 1];
            sinks[--sink_count] = nullptr;
            return;
        }
}

bool port_log_watched() { return sink_count != 0; }

void port_log_note(const char* text) {
    if (sink_count) emit(PortEventKind::sim, 0, 0, text);
}
