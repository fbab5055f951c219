#include "card/timing.h"

#include "platform/pc/clock.h"
#include "platform/pc/ports.h"

namespace {
constexpr uint16_t TIMER2 = 0x42;          // channel 2's counter, one byte at a time
// A count read back whose high byte has bit 7 set has passed zero: in mode 0 the counter
// wraps from 0 to 0xFFFF, and bit 15 is set from then on.
constexpr uint8_t TIMER2_HIGH_PASSED_ZERO = 0x80;

constexpr uint16_t TIMER_COMMAND = 0x43;   // the 8254's mode/command register
// The fields of a command byte: the channel in bits 7-6, the byte access in bits 5-4, the
// mode in bits 3-1 and BCD counting in bit 0 (left 0: binary).
constexpr uint8_t TIMER_CHANNEL_2 = 0x80;
constexpr uint8_t TIMER_ACCESS_LATCH = 0x00;
constexpr uint8_t TIMER_ACCESS_LOW_HIGH = 0x30;
constexpr uint8_t TIMER_MODE_0 = 0x00;     // interrupt on terminal count
constexpr uint8_t TIMER_MODE_3 = 0x06;     // square wave
constexpr uint8_t TIMER2_START = TIMER_CHANNEL_2 | TIMER_ACCESS_LOW_HIGH | TIMER_MODE_0;   // 0xB0
constexpr uint8_t TIMER2_LATCH = TIMER_CHANNEL_2 | TIMER_ACCESS_LATCH;                     // 0x80
constexpr uint8_t TIMER2_SQUARE_WAVE = TIMER_CHANNEL_2 | TIMER_ACCESS_LOW_HIGH | TIMER_MODE_3;   // 0xB6

constexpr uint16_t SYSTEM_CONTROL = 0x61;  // also read before each counter access, as a pause
constexpr uint8_t SYSTEM_TIMER2_GATE = 0x01;
constexpr uint8_t SYSTEM_SPEAKER_DATA = 0x02;
}  // namespace

// Counts timer channel 2 down in mode 0 from 118/100 ticks per microsecond and polls until
// the count has passed zero.
void delay_us(uint16_t n) {
    const auto count = static_cast<uint16_t>((118u * static_cast<uint32_t>(n)) / 100u);

    bool saved = irq_save_and_mask();
    // Gate open, speaker silent.
    port_out(SYSTEM_CONTROL,
             static_cast<uint8_t>((port_in(SYSTEM_CONTROL) & ~SYSTEM_SPEAKER_DATA) | SYSTEM_TIMER2_GATE));
    port_out(TIMER_COMMAND, TIMER2_START);
    port_in(SYSTEM_CONTROL);   // pause
    port_out(TIMER2, static_cast<uint8_t>(count & 0xFF));
    port_in(SYSTEM_CONTROL);
    // The count runs from the write of its high byte: whatever the card does meanwhile (the
    // simulated one writes a blown fuse to its chip file) is inside the wait, not after it.
    const uint64_t counting_from = clock_now_us();
    port_out(TIMER2, static_cast<uint8_t>(count >> 8));
    irq_restore(saved);

    // The count runs out after count + 1 ticks; until shortly before that, no poll can see
    // the end, so the processor rests in real time. The polls that follow are the same as
    // ever (in virtual time there is no rest at all). Bit 15 set from the start ends the
    // wait at the first poll: no rest then.
    if (count < 0x8000) clock_rest_until_us(counting_from + (static_cast<uint64_t>(count) + 1) * 1000000 / PC_TIMER_HZ);

    for (;;) {
        port_out(TIMER_COMMAND, TIMER2_LATCH);
        port_in(SYSTEM_CONTROL);
        port_in(TIMER2);   // low byte, not needed
        port_in(SYSTEM_CONTROL);
        if (port_in(TIMER2) & TIMER2_HIGH_PASSED_ZERO) break;
    }

    saved = irq_save_and_mask();
    port_out(TIMER_COMMAND, TIMER2_SQUARE_WAVE);
    // Gate closed, speaker off.
    port_out(SYSTEM_CONTROL,
             static_cast<uint8_t>(port_in(SYSTEM_CONTROL) & ~(SYSTEM_TIMER2_GATE | SYSTEM_SPEAKER_DATA)));
    irq_restore(saved);
}
