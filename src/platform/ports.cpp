/*
 * Passes port reads and writes to the installed backend, telling the clock of each access first,
 * and keeps the interrupt flag as a plain variable.
 */
#include "platform/ports.h"

#include "platform/clock.h"

namespace {
NoCardPorts no_card;
// Never null, so accesses call through it unchecked.
PortBackend* bus = &no_card;
bool interrupts_on = true;
}  // namespace

void port_bus_install(PortBackend* b) { bus = b ? b : &no_card; }
PortBackend* port_bus_backend() { return bus; }

void port_out(uint16_t port, uint8_t value) {
    clock_port_access();
    bus->out(port, value);
}

uint8_t port_in(uint16_t port) {
    clock_port_access();
    return bus->in(port);
}

// Handing back the old value lets pairs nest: an inner restore of false keeps interrupts masked.
bool irq_save_and_mask() {
    bool saved = interrupts_on;
    interrupts_on = false;
    return saved;
}

void irq_restore(bool saved) { interrupts_on = saved; }
bool irq_enabled() { return interrupts_on; }
