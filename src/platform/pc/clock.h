// Time for the whole program: real host time, or virtual time in which every port access
// takes 1 us and delay_ms adds its milliseconds at once (BPROM_SPEED=fast).
#pragma once
#include <cstdint>

enum class ClockMode { real, fast };

constexpr uint64_t PC_TIMER_HZ = 1193182;   // the input clock of the PC's 8254 timer

void clock_init(ClockMode mode);   // also restarts the time at 0
ClockMode clock_mode();
uint64_t clock_now_us();           // microseconds since clock_init
uint64_t clock_now_ns();           // nanoseconds since clock_init (virtual time: its microseconds' worth)
void clock_advance_us(uint64_t us);   // virtual time only; ignored in real time
void clock_port_access();          // one port access: 1 us of virtual time
void delay_ms(unsigned n);         // never returns early
// The next delay_ms lasts us microseconds longer, in real and in virtual time alike (one
// wait only; 0 takes it back; clock_init and platform_reset clear it). The simulation's
// planted late pulse: the wait that holds /CE low returns late.
void clock_lengthen_next_wait_us(uint64_t us);
// Real time: lets the processor rest through most of the next us microseconds, waking a
// little before their end, for a poll loop that finds the end itself. Returns at once in
// virtual time (where the polls are what moves the time on) and while short waits spin.
void clock_rest_us(uint64_t us);
// The same, for a rest that ends at end_us on the clock (a count that began a while ago).
void clock_rest_until_us(uint64_t end_us);
// Waits of at most max_ms milliseconds spin all the way instead of sleeping first, so an
// overslept sleep on a busy machine cannot stretch them (0, the default: none do). For real
// hardware, where a programming pulse held too long harms the chip.
void clock_spin_short_waits(unsigned max_ms);
unsigned clock_spin_short_waits_ms();
// A pause for the operator to read a message. Like delay_ms, but in virtual time it also
// waits on the host clock once operator pauses are on, so that a message is not gone before
// anyone could see it (the program on a terminal turns them on; tests leave them off).
void pause_ms(unsigned n);
void clock_operator_pauses(bool on);
// What the clock runs while it waits, so the screen stays current during long waits without
// the clock knowing the screen: idle during waits (it may present now and then), present
// before an operator pause. The program installs the console's con_idle and con_present;
// nullptr for either: nothing (the default).
void clock_set_idle_hook(void (*idle)(), void (*present)());
// What every wait runs at its start and end, where a run may be ended safely: the process room
// puts its signal checkpoint here, so that a termination signal is acted on in the waits
// without the clock knowing signals. nullptr: nothing (the default).
void clock_set_checkpoint_hook(void (*checkpoint)());
void delay_us_host(uint64_t us);   // host-side wait of at least us microseconds (real) or advance (fast)
