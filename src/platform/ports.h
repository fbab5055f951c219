// The PC's I/O port bus and interrupt flag. The backend (simulated PC, real ports, or no
// card) is chosen at start; every access can be written to the port log.
#pragma once
#include <cstdint>

class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t in(uint16_t port) = 0;
};

// No card: writes are lost, reads give 0xFF.
class NoCardPorts : public PortBackend {
public:
    void out(uint16_t, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xFF; }
};

void port_bus_install(PortBackend* backend);   // not owned; nullptr: no card
PortBackend* port_bus_backend();

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// Save the interrupt flag and mask interrupts; restore the saved flag.
bool irq_save_and_mask();
void irq_restore(bool saved);
bool irq_enabled();
