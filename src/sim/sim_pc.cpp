#include "sim/sim_pc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <initializer_list>

#include "platform/pc/clock.h"

namespace {
// The detection answer: the first 32 hexadecimal digits of pi after the point.
constexpr uint8_t ID_ROM[32] = {0x2, 0x4, 0x3, 0xF, 0x6, 0xA, 0x8, 0x8, 0x8, 0x5, 0xA, 0x3, 0x0, 0x8, 0xD, 0x3,
                                0x1, 0x3, 0x1, 0x9, 0x8, 0xA, 0x2, 0xE, 0x0, 0x3, 0x7, 0x0, 0x7, 0x3, 0x4, 0x4};

// The simulation has its own register codes and bits, written from the card's design and
// never taken from card/: it is the oracle the card code is tested against, so a wrong
// value there must not be able to agree with itself.
constexpr uint8_t R_LOGIC = 0xE0, R_DAC_VPP = 0xE5, R_DAC_E6 = 0xE6, R_DAC_VCC = 0xE7, R_VPP = 0xE8,
                  R_VCC = 0xED, R_F0 = 0xF0, R_F5 = 0xF5, R_ID = 0xF8;
constexpr uint8_t E7_CLK = 0x01, E7_EN = 0x02;   // the detection counter's lines on R_DAC_VCC

// The card's wiring: the register and bit of each switch of a socket pin (register 0: none).
struct Wire {
    uint8_t reg;
    uint8_t mask;
};

constexpr Wire linear(uint8_t group, int pin) {
    return {static_cast<uint8_t>(group + (pin - 1) / 8), static_cast<uint8_t>(1u << ((pin - 1) % 8))};
}

constexpr Wire vpp_wire(int pin) {
    if (pin == 1 || pin == 5 || pin == 7 || (pin >= 9 && pin <= 32) || pin == 36) return linear(R_VPP, pin);
    return {0, 0};
}

constexpr Wire f0_wire(int pin) { return pin >= 9 && pin <= 32 ? linear(R_F0, pin) : Wire{0, 0}; }

constexpr Wire f5_wire(int pin) {
    return pin >= 28 && pin <= 32 ? Wire{R_F5, static_cast<uint8_t>(0x80u >> (pin - 28))} : Wire{0, 0};
}

constexpr int VCC_ED_PINS[8] = {28, 29, 30, 31, 32, 34, 36, 40};   // bit 7 down to bit 0
constexpr int VCC_EE_PINS[6] = {1, 5, 7, 9, 26, 27};               // bit 5 down to bit 0

constexpr Wire vcc_wire(int pin) {
    for (int i = 0; i < 8; ++i)
        if (VCC_ED_PINS[i] == pin) return {R_VCC, static_cast<uint8_t>(0x80u >> i)};
    for (int i = 0; i < 6; ++i)
        if (VCC_EE_PINS[i] == pin) return {static_cast<uint8_t>(R_VCC + 1), static_cast<uint8_t>(0x20u >> i)};
    return {0, 0};
}

// Every socket pin's logic bit and switches, worked out once from the wiring above, so that a
// register write looks them up instead of searching the wiring.
struct PinWires {
    Wire logic, vpp, vcc, f0, f5;
};
constexpr std::array<PinWires, SimPc::SOCKET_PINS + 1> make_pin_wires() {
    std::array<PinWires, SimPc::SOCKET_PINS + 1> wires{};
    for (int p = 1; p <= SimPc::SOCKET_PINS; ++p)
        wires[static_cast<size_t>(p)] = {linear(R_LOGIC, p), vpp_wire(p), vcc_wire(p), f0_wire(p), f5_wire(p)};
    return wires;
}
constexpr std::array<PinWires, SimPc::SOCKET_PINS + 1> PIN_WIRES = make_pin_wires();

// Sets of socket pins, bit p for pin p.
using PinSet = uint64_t;
constexpr PinSet EVERY_PIN = ((PinSet{1} << SimPc::SOCKET_PINS) - 1) << 1;

// The pins a write to each register from R_LOGIC up can move: those wired to it, and for a
// rail's DAC those that can be switched to the rail.
constexpr uint8_t SETTLED_FIRST = R_LOGIC, SETTLED_LAST = R_F5 + 1;
constexpr std::array<PinSet, SETTLED_LAST - SETTLED_FIRST + 1> make_register_pins() {
    std::array<PinSet, SETTLED_LAST - SETTLED_FIRST + 1> moved{};
    auto add = [&](uint8_t reg, int p) {
        if (reg >= SETTLED_FIRST && reg <= SETTLED_LAST) moved[reg - SETTLED_FIRST] |= PinSet{1} << p;
    };
    for (int p = 1; p <= SimPc::SOCKET_PINS; ++p) {
        const PinWires& w = PIN_WIRES[static_cast<size_t>(p)];
        for (Wire wire : {w.logic, w.vpp, w.vcc, w.f0, w.f5})
            if (wire.reg) add(wire.reg, p);
        if (w.vpp.reg) add(R_DAC_VPP, p);
        if (w.vcc.reg) add(R_DAC_VCC, p);
    }
    return moved;
}
constexpr auto REGISTER_PINS = make_register_pins();

constexpr double HIGH_VOLTS = 2.0;

// A rail's level from its DAC's data: (data - offset) x step, never below 0 V.
struct Rail {
    uint8_t dac;
    int offset, step_mv;
};
constexpr Rail VCC_RAIL = {R_DAC_VCC, 15, 40}, VPP_RAIL = {R_DAC_VPP, 6, 100}, E6_RAIL = {R_DAC_E6, 10, 60};
int rail_mv(const uint8_t* regs, Rail rail) { return std::max(0, (regs[rail.dac] - rail.offset) * rail.step_mv); }

// The PC timer's ports: channel 2's counter and command, and the port that gates it.
bool timer_port(uint16_t port) { return port == 0x42 || port == 0x43 || port == 0x61; }

// The index of the planted fault on the fuse, -1 when there is none.
template <class Fuse>
int fuse_index(const std::vector<Fuse>& fuses, int address, int bit) {
    for (size_t i = 0; i < fuses.size(); ++i)
        if (fuses[i].address == address && fuses[i].bit == bit) return static_cast<int>(i);
    return -1;
}
}  // namespace

std::unique_ptr<SimPc> SimPc::create(const SimOptions& options, std::string& error) {
    std::unique_ptr<SimPc> pc(new SimPc);
    const SimChipModel* model = sim_chip_model(options.chip_type);
    if (!model) {
        error = sim_chip_type_refusal(options.chip_type);
        return nullptr;
    }
    pc->model = *model;
    for (int p = pc->model.first_pin; p <= pc->model.last_pin && p <= SOCKET_PINS; ++p)
        pc->guarded[p] = p >= 1 && p != pc->model.supply_pin;
    pc->stress_supply_us = static_cast<uint64_t>(pc->model.stress_supply_us);
    pc->stress_pulse_us = static_cast<uint64_t>(pc->model.stress_pulse_us);
    pc->dip_ = options.dip;
    pc->planted = options.faults;
    pc->random.state = options.seed;
    pc->weak_whole.assign(options.faults.weak.size(), false);
    pc->slow_taken.assign(options.faults.slow.size(), 0);
    if (!options.empty_socket) {
        pc->chip = std::make_unique<ChipFile>(pc->model);
        if (!pc->chip->open(options.chip_path, error, options.make_chip_folder)) return nullptr;
    }
    for (int k = 0; k < pc->model.data_lines; ++k) pc->chip_pins |= PinSet{1} << pc->model.data_pins[k];
    pc->settle(clock_now_us(), EVERY_PIN);
    return pc;
}

SimPc::~SimPc() { write_blown_fuses(clock_now_us()); }

// The chip would forget a fuse whose write failed with the process: what is read back after
// it cannot be trusted.
void SimPc::write_blown_fuses(uint64_t now) {
    if (chip && chip->holds_writes() && !chip->write_held())
        record(now, "fault: the chip file " + chip->path() + " could not be written");
}

double SimPc::vcc_rail() const { return rail_mv(regs, VCC_RAIL) / 1000.0; }
double SimPc::vpp_rail() const { return rail_mv(regs, VPP_RAIL) / 1000.0; }
double SimPc::e6_rail() const { return rail_mv(regs, E6_RAIL) / 1000.0; }

int SimPc::supply_mv() const {
    const Pin& pin = pins[model.supply_pin];
    int mv = 0;   // PIN_F0 is ground, PIN_F5 an auxiliary rail at 0 V
    if (pin.vpp) mv = rail_mv(regs, VPP_RAIL);
    if (pin.vcc) mv = std::max(mv, rail_mv(regs, VCC_RAIL));
    return mv;
}

// A fault is noted in the port log and reported on the bus, where the runs stop on it.
void SimPc::record(uint64_t now, const std::string& text) {
    faults_.push_back({now, text});
    port_log_note(text.c_str());
    port_bus_report_fault(text.c_str());
}

// Only the pins in moved are worked out again, with the chip's data lines, which it drives
// from every pin it sees; every other pin keeps the state it had.
void SimPc::settle(uint64_t now, PinSet moved) {
    moved |= chip_pins;
    auto closed = [&](Wire w) { return w.reg != 0 && (regs[w.reg] & w.mask) != 0; };
    const double vpp_volts = vpp_rail(), vcc_volts = vcc_rail();
    for (PinSet left = moved; left; left &= left - 1) {
        const int p = std::countr_zero(left);
        Pin& pin = pins[p];
        const PinWires& w = PIN_WIRES[static_cast<size_t>(p)];
        pin.logic = (regs[w.logic.reg] & w.logic.mask) != 0;
        pin.vpp = closed(w.vpp);
        pin.vcc = closed(w.vcc);
        pin.f0 = closed(w.f0);
        pin.f5 = closed(w.f5);
        const int switches = pin.vpp + pin.vcc + pin.f0 + pin.f5;
        if (switches) {
            // Shorted rails: the highest wins, which is what would hurt a device.
            double v = 0;
            if (pin.vpp) v = vpp_volts;
            if (pin.vcc && vcc_volts > v) v = vcc_volts;
            pin.volts = v;   // PIN_F0 is ground, PIN_F5 an auxiliary rail at 0 V
        } else {
            pin.volts = pin.logic ? 5.0 : 0.0;
        }
        pin.card_low = pin.volts < 0.8 && (switches || !pin.logic);
    }

    drive_data_lines();

    char text[96];
    for (PinSet left = moved; left; left &= left - 1) {
        const int p = std::countr_zero(left);
        Pin& pin = pins[p];
        const int switches = pin.vpp + pin.vcc + pin.f0 + pin.f5;
        const bool two = switches >= 2;
        if (two && !pin.fault_two) {
            std::snprintf(text, sizeof text, "fault: two switches closed on pin %d", p);
            record(now, text);
        }
        pin.fault_two = two;
        const bool low = switches >= 1 && !pin.logic;
        if (low && !pin.fault_low) {
            std::snprintf(text, sizeof text, "fault: switch closed on pin %d with its logic bit 0", p);
            record(now, text);
        }
        pin.fault_low = low;
        const bool over = chip && guarded[p] && pin.volts > 6.0;
        if (over && !pin.fault_volts) {
            std::snprintf(text, sizeof text, "fault: %.1f V on device pin %d", pin.volts, p);
            record(now, text);
        }
        pin.fault_volts = over;
    }
    const bool ce = pins[model.ce_pin].volts < HIGH_VOLTS;
    if (ce && !ce_low && supply_mv() > model.high_supply_mv) programming_pulse_starts();
    track_prom(now, ce);
    ce_low = ce;
}

// One draw for each flaky line at the start of each read, so that the lines of a word read
// agree with each other for as long as the read lasts.
void SimPc::drive_data_lines() {
    const bool read_now = device_reading();
    if (read_now && !reading) {
        flips = 0;
        for (const FlakyLine& f : planted.flaky)
            if (random.chance(f.percent)) flips |= static_cast<uint8_t>(1 << f.line);
    }
    reading = read_now;
    // The device pulls the data lines whose bit is 0 low while it is read; while an enable is
    // inactive its outputs are off, and the card's pull-ups read them high.
    if (reading) {
        const uint8_t word = word_driven();
        for (int k = 0; k < model.data_lines; ++k) {
            Pin& pin = pins[model.data_pins[k]];
            const bool driven = pin.vpp || pin.vcc || pin.f0 || pin.f5 || !pin.logic;
            if (!driven && !(word >> k & 1)) pin.volts = 0;
        }
    }
    // A stuck data line is at its level whoever drives it, for the card and the chip alike.
    if (chip)
        for (const StuckLine& s : planted.stuck)
            if (s.data) pins[model.data_pins[s.line]].volts = s.level ? 5.0 : 0.0;
}

uint8_t SimPc::word_driven() {
    if (damaged) return flips;
    const int address = chip_address();
    uint8_t word = static_cast<uint8_t>(chip->get(address) & 0x0F);
    const int mv = supply_mv();
    // A weak fuse reads intact below its level.
    for (size_t i = 0; i < planted.weak.size(); ++i) {
        const WeakFuse& w = planted.weak[i];
        if (w.address == address && !weak_whole[i] && mv < w.millivolts) word &= static_cast<uint8_t>(~(1 << w.bit));
    }
    return word ^ flips;
}

// A programming pulse begins; the planted late one makes the wait that holds /CE low last
// longer, which the chip, the program and the port log all see.
void SimPc::programming_pulse_starts() {
    ++pulses;
    for (const LatePulse& l : planted.late) {
        if (l.pulse != pulses) continue;
        clock_lengthen_next_wait_us(static_cast<uint64_t>(l.ms) * 1000);
        char text[96];
        std::snprintf(text, sizeof text, "programming pulse %llu held %d ms late",
                      static_cast<unsigned long long>(pulses), l.ms);
        port_log_note(text);
    }
}

bool SimPc::device_reading() {
    if (!chip) return false;
    const int mv = supply_mv();
    return mv >= model.read_min_mv && mv <= model.read_max_mv && pins[model.ce_pin].volts < HIGH_VOLTS &&
           enabled_otherwise();
}

bool SimPc::enabled_otherwise() const { return model.ce2_pin == 0 || pins[model.ce2_pin].volts < HIGH_VOLTS; }

int SimPc::chip_address() const {
    int a = 0;
    for (int i = 0; i < model.address_lines; ++i)
        if (pins[model.address_pins[i]].volts >= HIGH_VOLTS) a |= 1 << i;
    // A bent pin: the chip's line stays at its level whatever the card drives.
    for (const StuckLine& s : planted.stuck)
        if (!s.data) a = (a & ~(1 << s.line)) | (s.level << s.line);
    return a;
}

int SimPc::data_bit_held_low() const {
    int bit = -1;
    for (int k = 0; k < model.data_lines; ++k) {
        const Pin& pin = pins[model.data_pins[k]];
        if (pin.card_low && pin.volts == 0) {
            if (bit >= 0) return -1;
            bit = k;
        } else if (pin.volts < HIGH_VOLTS) {
            return -1;
        }
    }
    return bit;
}

bool SimPc::programming_state() const {
    const int mv = supply_mv();
    return mv >= model.program_min_mv && mv <= model.program_max_mv && enabled_otherwise() &&
           data_bit_held_low() >= 0;
}

// ce: /CE is low now; ce_low: it was before this change.
void SimPc::track_prom(uint64_t now, bool ce) {
    if (!chip) return;
    const bool high = supply_mv() > model.high_supply_mv;
    if (high && !high_on) high_since = now;
    high_on = high;
    if (high && ce && !ce_high_on) ce_high_since = now;
    ce_high_on = high && ce;

    const int address = chip_address();
    if (ce && !ce_low) {
        low_start = now;
        window_ok = programming_state();
        window_bit = data_bit_held_low();
        window_address = address;
    } else if (ce && ce_low) {
        if (window_ok && (!programming_state() || data_bit_held_low() != window_bit || address != window_address))
            window_ok = false;
    } else if (!ce && ce_low) {
        const uint64_t low_for = now - low_start;
        if (window_ok && low_for >= static_cast<uint64_t>(model.pulse_min_us) &&
            low_for <= static_cast<uint64_t>(model.pulse_max_us))
            blow(now, window_address, window_bit);
        window_ok = false;
    }
}

// A valid pulse on the fuse of bit at address.
void SimPc::blow(uint64_t now, int address, int bit) {
    const uint8_t byte = chip->get(address);
    char text[128];
    if (byte & (0x10 << bit)) {
        std::snprintf(text, sizeof text, "fuse at %03X bit %d will not blow", address, bit);
        port_log_note(text);
        return;
    }
    if (byte & (1 << bit)) {   // blown already
        mend(address, bit);
        return;
    }
    if (!slow_fuse_takes_pulse(address, bit)) return;
    chip->hold(address, static_cast<uint8_t>(byte | (1 << bit)));
    fuses.push_back({now, address, bit});
    if (!port_log_watched()) return;
    char slow[32] = "", weak[32] = "";
    if (const int s = fuse_index(planted.slow, address, bit); s >= 0)
        std::snprintf(slow, sizeof slow, " at its pulse %d", planted.slow[s].pulses);
    if (const int w = fuse_index(planted.weak, address, bit); w >= 0 && !weak_whole[w])
        std::snprintf(weak, sizeof weak, " (weak below %d.%d V)", planted.weak[w].millivolts / 1000,
                      planted.weak[w].millivolts / 100 % 10);
    std::snprintf(text, sizeof text, "fuse blown at %03X bit %d%s%s", address, bit, slow, weak);
    port_log_note(text);
}

// A slow fuse counts its pulses and blows only at the one it needs; any other fuse blows.
bool SimPc::slow_fuse_takes_pulse(int address, int bit) {
    const int s = fuse_index(planted.slow, address, bit);
    return s < 0 || ++slow_taken[s] >= planted.slow[s].pulses;
}

// A further pulse on a weak blown fuse blows it through.
void SimPc::mend(int address, int bit) {
    const int w = fuse_index(planted.weak, address, bit);
    if (w < 0 || weak_whole[w]) return;
    weak_whole[w] = true;
    char text[64];
    std::snprintf(text, sizeof text, "fuse at %03X bit %d made whole", address, bit);
    port_log_note(text);
}

void SimPc::advance(uint64_t now) {
    if (!chip || damaged) return;
    const char* why = nullptr;
    char text[112];
    if (high_on && now - high_since > stress_supply_us) {
        std::snprintf(text, sizeof text, "fault: device stressed: pin %d above %d V for more than %d ms",
                      model.supply_pin, model.high_supply_mv / 1000, model.stress_supply_us / 1000);
        why = text;
    } else if (ce_high_on && now - ce_high_since > stress_pulse_us) {
        std::snprintf(text, sizeof text, "fault: device stressed: /CE low for more than %d ms with pin %d above %d V",
                      model.stress_pulse_us / 1000, model.supply_pin, model.high_supply_mv / 1000);
        why = text;
    }
    if (why) {
        damaged = true;
        record(now, why);
    }
}

void SimPc::out(uint16_t port, uint8_t value) {
    const uint64_t now_ns = clock_now_ns(), now = now_ns / 1000;
    advance(now);
    if (!timer_port(port)) write_blown_fuses(now);
    if (port == dip_) {
        selected = value;
    } else if (port == dip_ + 2) {
        const uint8_t old = regs[selected];
        regs[selected] = value;
        if (selected == R_DAC_VCC && !(old & E7_CLK) && (value & E7_CLK))   // a rising CLK edge
            counter = (value & E7_EN) ? static_cast<uint8_t>((counter + 1) & 31) : 0;
        // A register written with the value it holds moves no pin: the chip's lines follow only
        // what the pins do (a blown fuse shows once /CE is low again, which is a change).
        if (selected >= SETTLED_FIRST && selected <= SETTLED_LAST && value != old)
            settle(now, REGISTER_PINS[selected - SETTLED_FIRST]);
    } else if (port == 0x42) {
        timer_.write_counter(value, now_ns);
        if (timer_.running()) write_blown_fuses(now);
    } else if (port == 0x43) {
        timer_.write_control(value, now_ns);
    } else if (port == 0x61) {
        timer_.write_port61(value, now_ns);
    }
}

// Only the register stored: working out the pins formats and allocates, which a signal
// handler must not. The process ends right after, so nothing reads the pins again.
void SimPc::emergency_out(uint16_t port, uint8_t value) {
    if (port == dip_)
        selected = value;
    else if (port == dip_ + 2)
        regs[selected] = value;
}

uint8_t SimPc::in(uint16_t port) {
    const uint64_t now_ns = clock_now_ns(), now = now_ns / 1000;
    advance(now);
    if (!timer_port(port)) write_blown_fuses(now);
    if (port == dip_ + 2) {
        if (selected >= R_LOGIC && selected < R_LOGIC + 5) {
            uint8_t v = 0;
            for (int b = 0; b < 8; ++b)
                if (pins[(selected - R_LOGIC) * 8 + b + 1].volts >= HIGH_VOLTS) v |= static_cast<uint8_t>(1 << b);
            return v;
        }
        if (selected == R_ID) return ID_ROM[counter & 31];
        return 0xFF;
    }
    if (port == 0x42) return timer_.read_counter(now_ns);
    if (port == 0x61) return timer_.read_port61();
    return 0xFF;
}

double SimPc::pin_volts(int pin) {
    advance(clock_now_us());
    return pin >= 1 && pin <= SOCKET_PINS ? pins[pin].volts : 0;
}

bool SimPc::pin_switched(int pin, uint8_t group) {
    if (pin < 1 || pin > SOCKET_PINS) return false;
    const Pin& p = pins[pin];
    switch (group) {
    case R_VPP: return p.vpp;
    case R_VCC: return p.vcc;
    case R_F0: return p.f0;
    case R_F5: return p.f5;
    default: return false;
    }
}

const std::vector<SimFault>& SimPc::faults() {
    advance(clock_now_us());
    return faults_;
}

bool SimPc::chip_damaged() {
    advance(clock_now_us());
    return damaged;
}

bool SimPc::reload_chip(std::string& error) {
    if (!chip) return true;
    advance(clock_now_us());
    if (!chip->reload(error)) return false;
    settle(clock_now_us(), EVERY_PIN);
    return true;
}

bool SimPc::chip_identity(uint64_t& device, uint64_t& inode) const { return chip && chip->identity(device, inode); }

void SimPc::chip_set(int address, uint8_t byte) {
    if (!chip) return;
    chip->put(address, byte);
    settle(clock_now_us(), EVERY_PIN);
}
