// The port log kept in memory for tests: the same lines as BPROM_PORT_LOG writes, plus views
// of the card's register traffic.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/ports.h"

class PortCapture : public PortLogSink {
public:
    void port_event(const PortEvent& e) override;
    void clear();
    size_t size() const { return events.size(); }
    // More events than `limit` arrived; the views then miss the rest (long runs only).
    bool overflowed = false;
    size_t limit = size_t{1} << 20;

    std::vector<std::string> lines() const;      // exactly the port log's lines
    std::vector<std::string> accesses() const;   // the same without the time: "out 2E0 E3"
    // Register traffic of the card at base: "w E3 08" for a write of 08 to register E3,
    // "r E2 0F" for a read of register E2 that gave 0F.
    std::vector<std::string> registers(uint16_t base = 0x2E0) const;
    // Only the values written to one register, in order.
    std::vector<uint8_t> writes_to(uint8_t reg, uint16_t base = 0x2E0) const;
    // Accesses of the timer ports 0x42, 0x43, 0x61 and the interrupt flag, without the time.
    std::vector<std::string> timer_accesses() const;
    std::vector<std::string> sim_notes() const;

private:
    struct Event {
        uint64_t time_us;
        PortEventKind kind;
        uint16_t port;
        uint8_t value;
        int note;   // index into notes for sim lines
    };
    std::vector<Event> events;
    std::vector<std::string> notes;
    std::string line_of(const Event& e, bool with_time) const;
};
