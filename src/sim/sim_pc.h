// The simulated PC: the IF card at its DIP-switch base with the 40-pin socket and its
// rails, a PROM of one of the chip models in the socket (sim/chip_models.h; the MH74S571 by
// default) or an empty socket, and 8254 timer channel 2 with port 0x61. It sees only the port bus and the clock. Time-dependent state (stress
// stretches, timer counts) is worked out from timestamps at the next access or inspection.
// Faults planted in the chip (sim/sim_faults.h) act on the chip in the socket, and a late
// programming pulse on the clock's wait.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/ports.h"
#include "sim/chip_file.h"
#include "sim/chip_models.h"
#include "sim/sim_faults.h"
#include "sim/sim_timer.h"

struct SimOptions {
    uint16_t dip = 0x2E0;      // the card's base
    std::string chip_path;     // the PROM's chip file
    bool make_chip_folder = false;   // its folder is made when missing: the program's own only
    bool empty_socket = false;
    SimFaults faults{};        // planted in the chip; none by default
    uint64_t seed = 1;         // of the flaky lines' pseudo-random sequence
    std::string chip_type = SIM_DEFAULT_TYPE;   // the chip model in the socket
};

struct SimFault {
    uint64_t time_us;
    std::string text;
};

struct SimFuse {
    uint64_t time_us;
    int address;
    int bit;
};

class SimPc : public PortBackend {
public:
    static constexpr int SOCKET_PINS = 40;

    // nullptr with one plain line in error when the chip file cannot be used.
    static std::unique_ptr<SimPc> create(const SimOptions& options, std::string& error);

    void out(uint16_t port, uint8_t value) override;
    uint8_t in(uint16_t port) override;
    void emergency_out(uint16_t port, uint8_t value) override;

    // Inspection, for tests. Each brings the time-dependent state up to now first.
    uint16_t dip() const { return dip_; }
    double pin_volts(int pin);            // socket pin 1..40
    bool pin_switched(int pin, uint8_t group);   // group code 0xE8, 0xED, 0xF0 or 0xF5
    double vcc_rail() const;
    double vpp_rail() const;
    double e6_rail() const;
    uint8_t reg(uint8_t code) const { return regs[code]; }   // last value written
    const std::vector<SimFault>& faults();
    const std::vector<SimFuse>& fuses_blown() const { return fuses; }
    bool chip_present() const { return chip != nullptr; }
    const SimChipModel& chip_model() const { return model; }
    uint8_t chip_byte(int address) const { return chip ? chip->get(address) : 0; }
    void chip_set(int address, uint8_t byte);   // test set-up; written through to the file
    // The chip read afresh from its file, which another process may have programmed while it
    // held the card; the card's registers, the pins and the chip's own state are kept. True
    // with an empty socket; false with one line in error when the file cannot be read.
    bool reload_chip(std::string& error);
    // The chip file's device and inode; false with an empty socket.
    bool chip_identity(uint64_t& device, uint64_t& inode) const;
    bool chip_damaged();
    bool device_reading();                // powered at its read supply, /CE low and every enable active
    // The supply the chip sees: the level of pin 28 while it is switched to a rail, else 0.
    // In whole millivolts, so that levels compare exactly (the 4.5 V pass is 4480 mV).
    int supply_mv() const;
    uint64_t programming_pulses() const { return pulses; }   // /CE falls with pin 28 above 6 V
    uint8_t detect_counter() const { return counter; }
    SimTimer& timer() { return timer_; }

    ~SimPc();
    SimPc(const SimPc&) = delete;
    SimPc& operator=(const SimPc&) = delete;

private:
    SimPc() = default;
    // The fuses blown since the card's last port access go to the chip file at its next one,
    // or, when that begins the PC timer's count of the wait after the pulse, once the count
    // runs: right after a sleep the write is slow, and inside the wait it costs the run nothing.
    void write_blown_fuses(uint64_t now);

    struct Pin {
        bool logic = false;
        bool vpp = false, vcc = false, f0 = false, f5 = false;
        double volts = 0;
        bool card_low = false;   // held at 0 V by the card (logic 0 or a 0 V switch)
        bool fault_two = false, fault_low = false, fault_volts = false;
    };

    uint16_t dip_ = 0x2E0;
    SimChipModel model{};   // the chip's, held here: read at every register write
    // Of the model, for the checks at every register write: the device pins that must not see
    // more than 6 V (all but its supply pin), and the stress stretches.
    bool guarded[SOCKET_PINS + 1] = {};
    uint64_t stress_supply_us = 0, stress_pulse_us = 0;
    uint8_t selected = 0;
    uint8_t regs[256] = {};
    Pin pins[SOCKET_PINS + 1];
    uint64_t chip_pins = 0;   // the lines the chip drives, settled on every write
    uint8_t counter = 0;
    std::unique_ptr<ChipFile> chip;
    SimTimer timer_;
    std::vector<SimFault> faults_;
    std::vector<SimFuse> fuses;

    // The PROM's state.
    bool damaged = false;
    bool ce_low = false;
    uint64_t high_since = 0;      // pin 28 above 6 V since, when high_on
    bool high_on = false;
    uint64_t ce_high_since = 0;   // /CE low with pin 28 above 6 V since
    bool ce_high_on = false;
    uint64_t low_start = 0;       // the current /CE low period
    bool window_ok = false;
    int window_bit = -1;
    int window_address = 0;

    // The planted faults and their state in this process.
    SimFaults planted;
    SimRandom random;
    bool reading = false;         // the chip is being read (powered to read, /CE low)
    uint8_t flips = 0;            // the flaky data lines that read wrong in this read
    std::vector<bool> weak_whole;     // for each weak fuse: made whole by a further pulse
    std::vector<int> slow_taken;      // for each slow fuse: the pulses it has taken
    uint64_t pulses = 0;              // programming pulses so far

    void advance(uint64_t now);
    // The pins in moved (bit p for pin p) worked out from the registers, then the chip's lines
    // and the faults; a write to a register settles only the pins it can move.
    void settle(uint64_t now, uint64_t moved);
    void record(uint64_t now, const std::string& text);
    int chip_address() const;        // the address pins as the chip sees them
    int data_bit_held_low() const;   // the one data line the card holds at 0 V, -1 otherwise
    bool enabled_otherwise() const;  // every enable but /CE active
    bool programming_state() const;
    uint8_t word_driven();           // the word the chip drives while it is read
    void drive_data_lines();
    void programming_pulse_starts();
    void track_prom(uint64_t now, bool ce);
    void blow(uint64_t now, int address, int bit);
    bool slow_fuse_takes_pulse(int address, int bit);   // false: the pulse is counted, no more
    void mend(int address, int bit);
};
