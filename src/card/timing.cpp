#include "card/timing.h"

#include "platform/ports.h"

namespace {
constexpr uint16_t TIMER2 = 0x42;
constexpr uint16_t TIMER_COMMAND = 0x43;
constexpr uint16_t SYSTEM_CONTROL = 0x61;
}  // namespace

// Counts timer channel 2 down in mode 0 from 118/100 ticks per microsecond and polls until
// the count has passed zero (bit 15 set).
void delay_us(uint16_t n) {
    const auto count = static_cast<uint16_t>((118u * static_cast<uint32_t>(n)) / 100u);

    bool saved = irq_save_and_mask();
    port_out(SYSTEM_CONTROL, static_cast<uint8_t>((port_in(SYSTEM_CONTROL) & ~0x02) | 0x01));
    port_out(TIMER_COMMAND, 0xB0);
    port_in(SYSTEM_CONTROL);   // pause
    port_out(TIMER2, static_cast<uint8_t>(count & 0xFF));
    port_in(SYSTEM_CONTROL);
    port_out(TIMER2, static_cast<uint8_t>(count >> 8));
    irq_restore(saved);

    // The count runs out after count + 1 ticks; until shortly before that, no poll can see
    // the end, so the processor rests in real time. The polls that follow are the same as
    // ever (in virtual time there is no rest at all). Bit 15 set from the start ends the
    // wait at the first poll: no rest then.
    if (count < 0x8000) clock_rest_us((static_cast<uint64_t>(count) + 1) * 1000000 / PC_TIMER_HZ);

    for (;;) {
        port_out(TIMER_COMMAND, 0x80);
        port_in(SYSTEM_CONTROL);
        port_in(TIMER2);   // low byte, not needed
        port_in(SYSTEM_CONTROL);
        if (port_in(TIMER2) & 0x80) break;
    }

    saved = irq_save_and_mask();
    port_out(TIMER_COMMAND, 0xB6);
    port_out(SYSTEM_CONTROL, static_cast<uint8_t>(port_in(SYSTEM_CONTROL) & ~0x03));
    irq_restore(saved);
}
