#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "card/pins.h"
#include "card/timing.h"
#include "device/device_library.h"
#include "device/device_steps.h"
#include "device/socket.h"
#include "second_type.h"
#include "support/fixture.h"
#include "support/library_maker.h"

namespace {
// How a pulse train departs from the one the program drives (all defaults: the real one).
struct Train {
    unsigned low_us = 4000;          // /CE low on the programming rail
    int16_t vpp_code = 206;          // DAC_VPP code while programming
    uint8_t data_low_mask = 0;       // data lines pulled low besides Dk
    bool change_address_while_low = false;
    bool no_data_low = false;           // every data line high: no bit is chosen
    bool vpp_after_ce_low = false;      // /CE falls before pin 28 reaches the programming rail
    bool rail_dip_while_low = false;    // the rail drops to 19.0 V for a moment and comes back
};

// One bit's programming pulse train, step by step as the program operation drives it.
void pulse_train(uint32_t address, int k, const Train& t = {}) {
    const uint8_t m = static_cast<uint8_t>(1 << k);
    socket_set_address_data(selected_type(), address, t.no_data_low ? 0xFF : static_cast<uint8_t>((m | t.data_low_mask) ^ 0xFF));
    if (t.vpp_code != 206) dac_set(DAC_VPP, t.vpp_code);
    pin_set(28, PIN_VCC, 1);
    delay_us(10);
    pin_set(25, PIN_LOGIC, 1);
    delay_us(10);
    if (!t.vpp_after_ce_low) pin_set(28, PIN_VPP, 1);
    delay_us(500);
    pin_set(25, PIN_LOGIC, 0);
    if (t.vpp_after_ce_low) pin_set(28, PIN_VPP, 1);
    if (t.change_address_while_low) socket_set_address(selected_type(), address ^ 1);
    if (t.rail_dip_while_low) {
        dac_set(DAC_VPP, 190);
        delay_us(10);
        dac_set(DAC_VPP, t.vpp_code);
    }
    if (t.low_us % 1000) delay_us(static_cast<uint16_t>(t.low_us % 1000));
    delay_ms(t.low_us / 1000);
    pin_set(25, PIN_LOGIC, 1);
    delay_us(500);
    pin_set(28, PIN_VPP, 0);
    pin_set(28, PIN_VCC, 1);
    delay_us(10);
    delay_us(1000);
    pin_set(25, PIN_LOGIC, 0);
    delay_us(10);
    delay_ms(1);
    pin_set(28, PIN_VCC, 0);
    delay_ms(14);
}

// How a walk of a type's own train departs from it (all defaults: the train as it stands).
struct TrainChange {
    unsigned low_us = 0;             // /CE low on the programming rail; 0: the train's pulse
    int16_t vpp_code = 0;            // DAC_VPP code while programming; 0: the type's
    uint8_t data_low_mask = 0;       // data lines pulled low besides Dk
    bool change_address_while_low = false;
    bool no_data_low = false;        // every data line high: no bit is chosen
    bool vpp_after_ce_low = false;   // /CE falls before the supply pin reaches the programming rail
    bool rail_dip_while_low = false; // the rail drops to 19.0 V for a moment and comes back
};

// A changed copy of the type's train for bit k at address, walked step by step as the device
// step walks it, then the rest after the bit.
void walk_train(const DeviceType& type, uint32_t address, int k, const TrainChange& t = {}) {
    const auto m = static_cast<uint8_t>(1 << k);
    const int16_t vpp = t.vpp_code ? t.vpp_code : type.vpp_code;
    bool vpp_held_back = false;
    for (const TrainStep& step : type.train) {
        switch (step.kind) {
        case TrainStep::lines:
            socket_set_address_data(type, address, t.no_data_low ? 0xFF : static_cast<uint8_t>((m | t.data_low_mask) ^ 0xFF));
            if (vpp != type.vpp_code) dac_set(DAC_VPP, vpp);
            break;
        case TrainStep::supply_on:
            if (step.value == PIN_VPP && t.vpp_after_ce_low) {
                vpp_held_back = true;
                break;
            }
            pin_set(type.pins.supply, static_cast<uint8_t>(step.value), 1);
            break;
        case TrainStep::supply_off: pin_set(type.pins.supply, static_cast<uint8_t>(step.value), 0); break;
        case TrainStep::enable_high: pin_set(type.pins.enable, PIN_LOGIC, 1); break;
        case TrainStep::enable_low:
            pin_set(type.pins.enable, PIN_LOGIC, 0);
            if (vpp_held_back) pin_set(type.pins.supply, PIN_VPP, 1);
            vpp_held_back = false;
            break;
        case TrainStep::wait_us: delay_us(step.value); break;
        case TrainStep::wait_ms: delay_ms(step.value); break;
        case TrainStep::pulse_ms:
            if (t.change_address_while_low) socket_set_address(type, address ^ 1);
            if (t.rail_dip_while_low) {
                dac_set(DAC_VPP, 190);
                delay_us(10);
                dac_set(DAC_VPP, vpp);
            }
            if (t.low_us == 0) {
                delay_ms(step.value);
                break;
            }
            if (t.low_us % 1000) delay_us(static_cast<uint16_t>(t.low_us % 1000));
            delay_ms(t.low_us / 1000);
            break;
        }
    }
    delay_ms(type.rest_ms);
}

std::vector<uint8_t> read_words(const std::vector<uint32_t>& addresses) {
    std::vector<uint8_t> words;
    for (uint32_t a : addresses) {
        socket_set_address(selected_type(), a);
        words.push_back(socket_read_data(selected_type()));
    }
    return words;
}

// The pins whose logic bit each write of the logic registers turned off, in order.
std::vector<int> pins_pulled_low(const std::vector<std::string>& regs) {
    std::vector<int> pins;
    uint8_t logic[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const std::string& r : regs) {
        const int reg = std::stoi(r.substr(2, 2), nullptr, 16), v = std::stoi(r.substr(5, 2), nullptr, 16);
        if (r[0] != 'w' || reg < 0xE0 || reg > 0xE4) continue;
        const uint8_t cleared = logic[reg - 0xE0] & ~v;
        for (int b = 0; b < 8; ++b)
            if (cleared >> b & 1) pins.push_back((reg - 0xE0) * 8 + b + 1);
        logic[reg - 0xE0] = static_cast<uint8_t>(v);
    }
    return pins;
}
}  // namespace

class SocketTest : public BpromTest {
protected:
    void power_up() {
        socket_power(selected_type(), 1);
        ports().clear();
    }
    void expect_no_faults() {
        for (const SimFault& f : sim().faults()) ADD_FAILURE() << "sim fault at " << f.time_us << ": " << f.text;
    }
};

TEST_F(SocketTest, PowerSendsVoltagesInOrderAndLeavesSupplyPinOnTheRail) {
    socket_power(selected_type(), 1);
    std::vector<std::string> dacs;
    for (const std::string& r : ports().registers())
        if (r.compare(2, 2, "E5") == 0 || r.compare(2, 2, "E6") == 0 || r.compare(2, 2, "E7") == 0) dacs.push_back(r);
    EXPECT_EQ(dacs, (std::vector<std::string>{"w E6 0A", "w E5 06", "w E7 8C", "w E5 D4"}));
    EXPECT_TRUE(sim().pin_switched(28, PIN_VCC));
    EXPECT_DOUBLE_EQ(sim().pin_volts(28), sim().vcc_rail());
    EXPECT_NEAR(sim().vcc_rail(), 5.0, 1e-9);
    EXPECT_NEAR(sim().vpp_rail(), 20.6, 1e-9);
    EXPECT_EQ(g_socket.last_address, 0xFFFFFFFFu);
    EXPECT_GE(clock_now_us(), 200000u);

    ports().clear();
    socket_power(selected_type(), 0);
    dacs.clear();
    const auto regs = ports().registers();
    for (const std::string& r : regs)
        if (r.compare(2, 2, "E5") == 0 || r.compare(2, 2, "E6") == 0 || r.compare(2, 2, "E7") == 0) dacs.push_back(r);
    EXPECT_EQ(dacs, (std::vector<std::string>{"w E6 0A", "w E5 06", "w E7 0F", "w E5 06"}));
    // The reset between the first two voltage writes and the supply level, in its order.
    const std::vector<std::string> reset = {"w EF 00", "w F5 00", "w F6 00", "w ED 00", "w EE 00",
                                            "w E8 00", "w F0 00", "w E0 FF", "w E9 00", "w F1 00",
                                            "w E1 FF", "w EA 00", "w F2 00", "w E2 FF", "w EB 00",
                                            "w F3 00", "w E3 FF", "w EC 00", "w F4 00", "w E4 FF"};
    ASSERT_GE(regs.size(), 2 + reset.size());
    EXPECT_EQ(std::vector<std::string>(regs.begin() + 2, regs.begin() + 2 + static_cast<long>(reset.size())), reset);
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
    for (int p = 1; p <= 40; ++p) EXPECT_DOUBLE_EQ(sim().pin_volts(p), 5.0) << "pin " << p;
    expect_no_faults();
}

// A power-up at another supply is the same sequence, register for register and wait for
// wait, with only the supply level's data changed; at the type's own code it is socket_power(selected_type(), 1).
TEST_F(SocketTest, PowerUpAtASupplyIsTheUsualSequenceAtThatLevel) {
    const uint64_t start = clock_now_us();
    socket_power(selected_type(), 1);
    const auto nominal = ports().registers();
    const uint64_t nominal_us = clock_now_us() - start;
    socket_power(selected_type(), 0);
    const struct {
        int16_t code;
        const char* data;   // what DAC_VCC receives
        int mv;             // the supply the chip sees
    } cases[] = {{50, "w E7 8C", 5000}, {45, "w E7 7F", 4480}, {55, "w E7 98", 5480}, {40, "w E7 73", 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ports().clear();
        const uint64_t t0 = clock_now_us();
        socket_power_at(selected_type(), c.code);
        std::vector<std::string> want = nominal;
        std::replace(want.begin(), want.end(), std::string("w E7 8C"), std::string(c.data));
        EXPECT_EQ(ports().registers(), want);
        EXPECT_EQ(clock_now_us() - t0, nominal_us);
        EXPECT_TRUE(sim().pin_switched(28, PIN_VCC));
        EXPECT_EQ(sim().supply_mv(), c.mv);
        EXPECT_NEAR(sim().vpp_rail(), 20.6, 1e-9);
        socket_power(selected_type(), 0);
        EXPECT_EQ(sim().supply_mv(), 0);
    }
    expect_no_faults();
}

TEST_F(SocketTest, AddressLinesChangeOnlyWhereTheBitChanges) {
    power_up();
    socket_set_address(selected_type(), 0x1FF);
    EXPECT_TRUE(ports().registers().empty());
    EXPECT_EQ(g_socket.last_address, 0x1FFu);

    socket_set_address(selected_type(), 0);
    const auto regs = ports().registers();
    EXPECT_EQ(pins_pulled_low(regs), (std::vector<int>{17, 18, 19, 16, 15, 14, 13, 27, 26}));
    EXPECT_EQ(regs.size(), 7u * 3 + 2 * 4);   // pins 26 and 27 also have a supply switch

    ports().clear();
    socket_set_address(selected_type(), 0x200);   // bit 9 is no line
    EXPECT_TRUE(ports().registers().empty());

    socket_set_address(selected_type(), 5);
    ports().clear();
    socket_set_address(selected_type(), 6);
    EXPECT_EQ(ports().registers(), (std::vector<std::string>{"w EA 00", "w F2 00", "w E2 FC", "w E2 FE"}));
    expect_no_faults();
}

TEST_F(SocketTest, AddressAndDataDrivesAllFourDataLinesD0First) {
    power_up();
    socket_set_address_data(selected_type(), 0x1FF, 0xFE);
    EXPECT_EQ(ports().registers(), (std::vector<std::string>{"w EA 00", "w F2 00", "w E2 7F",   // D0, pin 24 low
                                                             "w E2 7F", "w E2 7F", "w E2 7F"}));
    EXPECT_DOUBLE_EQ(sim().pin_volts(24), 0.0);
    EXPECT_DOUBLE_EQ(sim().pin_volts(21), 5.0);
    expect_no_faults();
}

TEST_F(SocketTest, ReadsWordsOfTheChipAndAnEmptySocketReads15) {
    std::vector<uint8_t> chip(512, 0);
    chip[0x000] = 0x6;   // D0 and D3 low: pins 24 and 21 pulled low
    chip[0x0A5] = 0xF;
    chip[0x1FF] = 0x39;  // a guard bit in bit 4 is no data
    chip[0x100] = 0x1;
    set_chip(chip);
    socket_power(selected_type(), 1);
    EXPECT_EQ(read_words({0x000, 0x0A5, 0x1FF, 0x100, 0x0FF}), (std::vector<uint8_t>{0x6, 0xF, 0x9, 0x1, 0x0}));
    socket_set_address(selected_type(), 0);
    ports().clear();
    const uint64_t t0 = clock_now_us();
    socket_read_data(selected_type());
    EXPECT_GE(clock_now_us() - t0, 30000u);
    // Enable low (pins 26 and 27 are low for address 0, pin 28 is high), four reads of the
    // data register (D3..D0 on bits 4..7: word 6 pulls pins 21 and 24 low), enable high.
    EXPECT_EQ(ports().registers(), (std::vector<std::string>{"w EB 00", "w F3 00", "w E3 F8", "r E2 68", "r E2 68",
                                                             "r E2 68", "r E2 68", "w E3 F9"}));
    socket_power(selected_type(), 0);
    expect_no_faults();

    use_empty_socket();
    socket_power(selected_type(), 1);
    EXPECT_EQ(read_words({0x000, 0x0A5, 0x1FF}), (std::vector<uint8_t>{15, 15, 15}));
    socket_power(selected_type(), 0);
    expect_no_faults();
}

// The socket and the simulated chip of each type of the table: a changed copy of the type's
// own train blows a fuse or not as the chip's data sheet says.
class EveryTypeSocketTest : public SocketTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        const DeviceType& t = DEVICE_TABLE[GetParam()];
        use_chip_type(t.name);
        int16_t m = 0, i = 0;
        ASSERT_TRUE(library_find(t.name, m, i));
        selection_set(m, i);
    }
    const DeviceType& type() const { return DEVICE_TABLE[GetParam()]; }
    uint32_t last() const { return static_cast<uint32_t>(type().word_count - 1); }
    std::vector<uint8_t> blank() const { return std::vector<uint8_t>(static_cast<size_t>(type().word_count), 0); }
};

TEST_P(EveryTypeSocketTest, ProgrammingPulseTrainBlowsExactlyTheAddressedFuse) {
    socket_power(type(), 1);
    walk_train(type(), 0x0A5, 2);
    walk_train(type(), last(), 0);
    walk_train(type(), last(), 3);
    socket_power(type(), 0);
    expect_no_faults();
    ASSERT_EQ(sim().fuses_blown().size(), 3u);
    EXPECT_EQ(sim().fuses_blown()[0].address, 0x0A5);
    EXPECT_EQ(sim().fuses_blown()[0].bit, 2);
    const auto file = read_host_file(chip_file.string());
    ASSERT_EQ(file.size(), static_cast<size_t>(type().word_count));
    for (uint32_t a = 0; a <= last(); ++a) {
        const uint8_t want = a == 0x0A5 ? 0x4 : a == last() ? 0x9 : 0x0;
        EXPECT_EQ(file[a], want) << "address " << a;
    }
    socket_power(type(), 1);
    EXPECT_EQ(read_words({0x0A5, last(), 0x0A4}), (std::vector<uint8_t>{0x4, 0x9, 0x0}));
    socket_power(type(), 0);
    const auto notes = ports().sim_notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), "fuse blown at 0A5 bit 2"), notes.end());
}

TEST_P(EveryTypeSocketTest, FuseBlowsOnlyForAProperPulse) {
    struct Case {
        const char* what;
        TrainChange change;
        bool blows;
        bool stressed;
    };
    const Case cases[] = {
        {"the type's own train", {}, true, false},
        {"1 ms low is enough", {.low_us = 1000}, true, false},
        {"under 1 ms", {.low_us = 900}, false, false},
        {"10 ms low", {.low_us = 9980}, true, false},
        {"over 10 ms low: no fuse, a stressed chip", {.low_us = 10100}, false, true},
        {"programming rail at 19.0 V", {.vpp_code = 190}, false, false},
        {"programming rail at 22.5 V", {.vpp_code = 225}, false, false},
        {"two data lines low", {.data_low_mask = 0x04}, false, false},
        {"address changes while /CE is low", {.change_address_while_low = true}, false, false},
        {"no data line held low", {.no_data_low = true}, false, false},
        {"/CE low before the programming rail is on", {.vpp_after_ce_low = true}, false, false},
        {"programming rail dips below 19.5 V while /CE is low", {.rail_dip_while_low = true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_chip(blank());
        socket_power(type(), 1);
        walk_train(type(), 0x010, 1, c.change);
        socket_power(type(), 0);
        EXPECT_EQ(sim().chip_byte(0x010), c.blows ? 0x2 : 0x0);
        EXPECT_EQ(sim().fuses_blown().size(), c.blows ? 1u : 0u);
        EXPECT_EQ(sim().chip_damaged(), c.stressed);
    }
}

TEST_P(EveryTypeSocketTest, GuardedFuseDoesNotBlow) {
    std::vector<uint8_t> chip = blank();
    chip[0x020] = 0x40;   // bit 2 will not blow
    set_chip(chip);
    socket_power(type(), 1);
    walk_train(type(), 0x020, 2);
    walk_train(type(), 0x020, 1);
    socket_power(type(), 0);
    EXPECT_EQ(sim().chip_byte(0x020), 0x42);
    const auto notes = ports().sim_notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), "fuse at 020 bit 2 will not blow"), notes.end());
    socket_power(type(), 1);
    EXPECT_EQ(read_words({0x020}), (std::vector<uint8_t>{0x2}));
}

INSTANTIATE_TEST_SUITE_P(EveryType, EveryTypeSocketTest, ::testing::Range(size_t{0}, DEVICE_TABLE.size()),
                         [](const auto& info) { return std::string(DEVICE_TABLE[info.param].name); });

// The device step that P and the command line drive is the train above: the same register
// writes at the same times (the timer's polls may differ by one with the clock's phase).
TEST_F(SocketTest, ProgramPulseIsTheTrainStepByStep) {
    // The card's register writes with their times since the first.
    const auto card_writes = [this] {
        std::vector<std::pair<std::string, uint64_t>> out;
        uint64_t first = 0;
        for (const std::string& l : ports().lines()) {
            const size_t sp = l.find(' ');
            const std::string access = l.substr(sp + 1);
            if (access.rfind("out 2E", 0) != 0) continue;
            const uint64_t t = std::stoull(l.substr(0, sp));
            if (out.empty()) first = t;
            out.emplace_back(access, t - first);
        }
        return out;
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        power_up();
        pulse_train(0x155, k);
        const auto oracle = card_writes();
        socket_power(selected_type(), 0);
        power_up();
        program_pulse(selected_type(), 0x155, static_cast<uint8_t>(1 << k));
        delay_ms(selected_type().rest_ms);
        const auto step = card_writes();
        socket_power(selected_type(), 0);
        ASSERT_EQ(step.size(), oracle.size());
        for (size_t i = 0; i < oracle.size(); ++i) {
            EXPECT_EQ(step[i].first, oracle[i].first) << i;
            EXPECT_NEAR(static_cast<double>(step[i].second), static_cast<double>(oracle[i].second), 6.0) << i;
        }
    }
    expect_no_faults();
}

// After its trains a word is read back with the data lines released before the supply pin is
// on the supply rail again, and the chip is read without a fault.
TEST_F(SocketTest, ReadBackAfterTheTrainsReadsTheWordWithoutAFault) {
    std::vector<uint8_t> chip(512, 0);
    chip[0x033] = 0x80;   // bit 3 will not blow
    set_chip(chip);
    power_up();
    for (uint8_t m : {0x1, 0x4, 0x8}) {
        program_pulse(selected_type(), 0x033, m);
        delay_ms(selected_type().rest_ms);
    }
    ports().clear();
    EXPECT_EQ(socket_read_back(selected_type(), 0x033), 0x5);
    const auto regs = ports().registers();
    const auto supply_on = std::find(regs.begin(), regs.end(), "w ED 80");
    ASSERT_NE(supply_on, regs.end());
    // D0-D3 (pins 24-21, bits 7-4 of E2) are all high before the supply pin is switched on.
    uint8_t e2 = 0;
    for (auto r = regs.begin(); r != supply_on; ++r)
        if (r->rfind("w E2 ", 0) == 0) e2 = static_cast<uint8_t>(std::stoi(r->substr(5), nullptr, 16));
    EXPECT_EQ(e2 & 0xF0, 0xF0) << ::testing::PrintToString(regs);
    EXPECT_EQ(socket_read_back(selected_type(), 0x033), 0x5);   // again, with the supply still on
    socket_power(selected_type(), 0);
    expect_no_faults();
    EXPECT_FALSE(sim().chip_damaged());
}

// The built-in type and a second type made in a test, through the same socket and steps: each
// takes its pins, levels and train from the selected entry.
class SecondTypeTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        library.emplace(std::vector<DeviceType>{SECOND_TYPE});
    }
    std::optional<LibraryMaker> library;   // after the fixture's reset of the selection
};

// The writes of the three voltage registers (E5-E7), in order.
std::vector<std::string> voltage_writes(const std::vector<std::string>& regs) {
    std::vector<std::string> out;
    std::copy_if(regs.begin(), regs.end(), std::back_inserter(out),
                 [](const std::string& r) { return r[0] == 'w' && r[3] >= '5' && r[3] <= '7' && r[2] == 'E'; });
    return out;
}

// The time of each write to the card's data port, the register writes in their order.
std::vector<uint64_t> data_write_times(const std::vector<std::string>& log_lines) {
    std::vector<uint64_t> times;
    for (const std::string& l : log_lines) {
        const size_t sp = l.find(' ');
        if (l.compare(sp + 1, 7, "out 2E2") == 0) times.push_back(std::stoull(l.substr(0, sp)));
    }
    return times;
}
TEST_F(SecondTypeTest, EntriesAreCheckedAndTheirTrainsWaitsAddUp) {
    EXPECT_TRUE(device_type_valid(SECOND_TYPE));
    for (const DeviceType& t : DEVICE_TABLE) EXPECT_EQ(device_type_problem(t), nullptr) << t.name;
    EXPECT_EQ(device_table_problem(DEVICE_TABLE), nullptr);
    EXPECT_EQ(train_waits_us(SECOND_TYPE.train), 100u + 2000u + 50u + 3000u);
    // The built-in train: 4 x 10 us, 2 x 500 us, the 4 ms pulse, 1000 us and 1 ms.
    EXPECT_EQ(train_waits_us(DEVICE_LIBRARY[0].types[0].train), 7040u);

    static constexpr TrainStep NO_PULSE[] = {{TrainStep::lines}, {TrainStep::wait_ms, 4}};
    static constexpr TrainStep TWO_PULSES[] = {{TrainStep::pulse_ms, 1}, {TrainStep::pulse_ms, 1}};
    static constexpr TrainStep TO_GROUND[] = {{TrainStep::supply_on, PIN_F0}, {TrainStep::pulse_ms, 1}};
    struct Case {
        const char* what;
        void (*change)(DeviceType& t);
        const char* problem;
    };
    const char* const OFF_MAP = "a pin that is not on the card's pin map";
    const char* const TWICE = "two lines on one socket pin";
    const char* const RAILS = "a supply pin that the card cannot switch onto both rails";
    const Case cases[] = {
        {"no word", [](DeviceType& t) { t.word_count = 0; }, "the word count is not 2 to the power of the address lines"},
        {"ten address lines", [](DeviceType& t) { t.address_lines = 10; }, "more address lines than the socket has"},
        {"five data lines", [](DeviceType& t) { t.data_lines = 5; }, "more data lines than the socket has"},
        {"an address line the word count needs off the socket", [](DeviceType& t) { t.pins.address[7] = 0; }, OFF_MAP},
        {"a data line off the socket", [](DeviceType& t) { t.pins.data[3] = 41; }, OFF_MAP},
        {"no enable pin", [](DeviceType& t) { t.pins.enable = 0; }, OFF_MAP},
        {"no supply pin", [](DeviceType& t) { t.pins.supply = -1; }, OFF_MAP},
        {"a held pin off the socket", [](DeviceType& t) { t.pins.held[0] = {.pin = 44, .level = 0}; }, OFF_MAP},
        {"a data line on an address line's pin", [](DeviceType& t) { t.pins.data[2] = t.pins.address[0]; }, TWICE},
        {"the enable on the supply pin", [](DeviceType& t) { t.pins.enable = t.pins.supply; }, TWICE},
        {"a held pin on the enable pin", [](DeviceType& t) { t.pins.held[1] = {.pin = t.pins.enable, .level = 0}; }, TWICE},
        {"a held pin at level 2", [](DeviceType& t) { t.pins.held[0] = {.pin = 1, .level = 2}; },
         "a held pin's level is neither 0 nor 1"},
        {"a supply pin without switches (35)", [](DeviceType& t) { t.pins.supply = 35; }, RAILS},
        {"a supply pin on the supply rail only (34)", [](DeviceType& t) { t.pins.supply = 34; }, RAILS},
        {"a supply pin on the programming rail only (12)", [](DeviceType& t) { t.pins.supply = 12; }, RAILS},
        {"a supply code past the DAC's byte", [](DeviceType& t) { t.vcc_code = 97; }, "a supply code that wraps in the DAC"},
        {"a negative supply code below the DAC's byte", [](DeviceType& t) { t.vcc_code = -7; }, "a supply code that wraps in the DAC"},
        {"a programming code past the DAC's byte", [](DeviceType& t) { t.vpp_code = 250; },
         "a programming-voltage code that wraps in the DAC"},
        {"a train without its pulse", [](DeviceType& t) { t.train = NO_PULSE; },
         "a train without exactly one programming pulse"},
        {"a train of two pulses", [](DeviceType& t) { t.train = TWO_PULSES; }, "a train without exactly one programming pulse"},
        {"a train that switches the supply pin to ground", [](DeviceType& t) { t.train = TO_GROUND; },
         "a switch of the train that the supply pin does not have"},
        {"a warning limit at the train's pulse", [](DeviceType& t) { t.pulse_warn_us = 2000; },
         "a warning limit not above the train's pulse"},
        {"a stop limit below the warning", [](DeviceType& t) { t.pulse_stop_us = 2999; },
         "a stop limit below the warning limit"},
        {"ten retries", [](DeviceType& t) { t.retries = 10; }, "a retry budget past 9"},
        {"a blank word on a fifth line", [](DeviceType& t) { t.blank_word = 0x10; }, "a blank word beyond the data lines"},
        {"no source", [](DeviceType& t) { t.source = ""; }, "no source of its programming data"},
    };
    for (const Case& c : cases) {
        DeviceType t = SECOND_TYPE;
        c.change(t);
        ASSERT_NE(device_type_problem(t), nullptr) << c.what;
        EXPECT_STREQ(device_type_problem(t), c.problem) << c.what;
    }
    // The edges that still fit: the highest codes the DACs take, seven lines of eight pins.
    DeviceType fits = SECOND_TYPE;
    fits.vcc_code = 96;
    fits.vpp_code = 249;
    EXPECT_EQ(device_type_problem(fits), nullptr);
    DeviceType fewer = SECOND_TYPE;
    fewer.word_count = 128;   // seven lines: the eighth pin is not used
    fewer.address_lines = 7;
    fewer.pins.address[7] = 0;
    EXPECT_EQ(device_type_problem(fewer), nullptr);
}

TEST_F(SecondTypeTest, TheTableIsCheckedAsAWhole) {
    const auto named = [](const char* maker, const char* name) {
        DeviceType t = SECOND_TYPE;
        std::snprintf(t.manufacturer, sizeof t.manufacturer, "%s", maker);
        std::snprintf(t.name, sizeof t.name, "%s", name);
        return t;
    };
    const std::vector<DeviceType> good = {named("A", "ONE"), named("A", "TWO"), named("B", "THREE")};
    EXPECT_EQ(device_table_problem(good), nullptr);
    EXPECT_STREQ(device_table_problem(std::vector<DeviceType>{named("A", "ONE"), named("B", "one")}),
                 "a type name twice");
    EXPECT_STREQ(device_table_problem(std::vector<DeviceType>{named("A", "ONE"), named("B", "TWO"), named("A", "THREE")}),
                 "a manufacturer's types apart in the table");
    std::vector<DeviceType> ten_types, ten_makers;
    for (int i = 0; i < 10; ++i) {
        const std::string n = "T" + std::to_string(i);
        ten_types.push_back(named("A", n.c_str()));
        ten_makers.push_back(named(("M" + std::to_string(i)).c_str(), n.c_str()));
    }
    EXPECT_STREQ(device_table_problem(ten_types), "more types of one manufacturer than the select screen lists");
    EXPECT_STREQ(device_table_problem(ten_makers), "more manufacturers than the select screen lists");
    ten_types.pop_back();
    ten_makers.pop_back();
    EXPECT_EQ(device_table_problem(ten_types), nullptr);
    EXPECT_EQ(device_table_problem(ten_makers), nullptr);
    // The manufacturers the screens list are the table's runs of one maker, in its order.
    size_t at = 0;
    for (const Manufacturer& m : DEVICE_LIBRARY) {
        ASSERT_LE(at + static_cast<size_t>(m.type_count), DEVICE_TABLE.size());
        EXPECT_EQ(m.types, &DEVICE_TABLE[at]) << m.name;
        for (int16_t t = 0; t < m.type_count; ++t) EXPECT_STREQ(DEVICE_TABLE[at + t].manufacturer, m.name);
        at += static_cast<size_t>(m.type_count);
    }
    EXPECT_EQ(at, DEVICE_TABLE.size());
}

TEST_F(SecondTypeTest, PowerSendsTheEntrysLevelsAndSwitchesItsSupplyPin) {
    socket_power(selected_type(), 1);
    // 45 (4.5 V) gives 4500 / 40 + 15 = 127; the programming code 190 gives 196.
    EXPECT_EQ(voltage_writes(ports().registers()),
              (std::vector<std::string>{"w E6 0A", "w E5 06", "w E7 7F", "w E5 C4"}));
    EXPECT_TRUE(sim().pin_switched(32, PIN_VCC));
    EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
    EXPECT_NEAR(sim().vcc_rail(), 4.48, 1e-9);
    EXPECT_NEAR(sim().vpp_rail(), 19.0, 1e-9);
    socket_power(selected_type(), 0);
    EXPECT_FALSE(sim().pin_switched(32, PIN_VCC));
}

TEST_F(SecondTypeTest, AddressAndDataAreOnTheEntrysPins) {
    power_up();
    socket_set_address(selected_type(), 0);
    EXPECT_EQ(pins_pulled_low(ports().registers()), (std::vector<int>{3, 4, 5, 6, 7, 8, 10, 11}));
    ports().clear();
    socket_set_address(selected_type(), 0x100);   // bit 8 is no line of a 256-word type
    EXPECT_TRUE(ports().registers().empty());
    socket_set_address(selected_type(), 0xFF);
    EXPECT_EQ(ports().registers().size(), 8u);   // eight lines high, one write each
    EXPECT_EQ(g_socket.last_address, 0xFFu);

    ports().clear();
    socket_set_address_data(selected_type(), 0xFF, 0xFE);
    EXPECT_EQ(pins_pulled_low(ports().registers()), (std::vector<int>{9}));   // D0
    ports().clear();
    // D0 driven low, D1-D3 on their pull-ups; the chip is not powered (its pin 28 is off).
    EXPECT_EQ(socket_read_data(selected_type()), 0xE);
    std::vector<std::string> reads;
    for (const std::string& r : ports().registers())
        if (r[0] == 'r') reads.push_back(r.substr(2, 2));
    EXPECT_EQ(reads, (std::vector<std::string>{"E0", "E4", "E2", "E1"}));   // D3 on pin 2 first, D0 on pin 9 last
    EXPECT_EQ(pins_pulled_low(ports().registers()), (std::vector<int>{20}));   // the enable line
    EXPECT_EQ(ports().writes_to(PIN_LOGIC + 2).back() & 0x08, 0x08);   // and high again
}

TEST_F(SecondTypeTest, ProgramPulseWalksTheEntrysTrain) {
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const auto m = static_cast<uint8_t>(1 << k);
        power_up();
        uint64_t t0 = clock_now_us();
        socket_set_address_data(selected_type(), 0x5A, static_cast<uint8_t>(m ^ 0xFF));
        pin_set(32, PIN_VPP, 1);
        delay_us(100);
        pin_set(20, PIN_LOGIC, 0);
        const size_t enable_low = ports().registers().size() - 1;   // the write that starts the pulse
        delay_ms(2);
        pin_set(20, PIN_LOGIC, 1);
        const size_t enable_high = ports().registers().size() - 1;
        delay_us(50);
        pin_set(32, PIN_VPP, 0);
        delay_ms(3);
        const uint64_t oracle_took = clock_now_us() - t0;
        const auto oracle = ports().registers();
        socket_power(selected_type(), 0);

        power_up();
        t0 = clock_now_us();
        program_pulse(selected_type(), 0x5A, m);
        const uint64_t took = clock_now_us() - t0;
        EXPECT_EQ(ports().registers(), oracle);
        EXPECT_NEAR(static_cast<double>(took), static_cast<double>(oracle_took), 6.0);
        // The pulse step holds the enable line low for its 2 ms.
        const auto times = data_write_times(ports().lines());
        ASSERT_EQ(times.size(), oracle.size());
        EXPECT_NEAR(static_cast<double>(times[enable_high] - times[enable_low]), 2000.0, 6.0);
        socket_power(selected_type(), 0);
    }
}

TEST_F(SecondTypeTest, ReadBackPowersTheEntrysSupplyPin) {
    power_up();
    program_pulse(selected_type(), 0x033, 0x1);
    ports().clear();
    socket_read_back(selected_type(), 0x033);
    // Pin 32's switch to the supply rail, bit 3 of ED; never pin 28's, bit 7.
    EXPECT_EQ(ports().writes_to(PIN_VCC), (std::vector<uint8_t>{0x08}));
    socket_power(selected_type(), 0);
}

// The MH74S287's second enable /CE2 on socket pin 26: driven low with PIN_LOGIC right after the
// power-up's reset (which sets every pin high) and before the supply, and low through every read
// and every pulse to the power-down's reset; its address lines are A0-A7 only.
class HeldPinTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        use_chip_type("MH74S287");
        int16_t m = 0, t = 0;
        ASSERT_TRUE(library_find("MH74S287", m, t));
        selection_set(m, t);
    }
};

// Every access of the card while pin 26's logic bit (E3, bit 1) is low; the first one that
// sets it high again.
class Pin26Watch : public PortLogSink {
public:
    void port_event(const PortEvent& e) override {
        if (e.kind != PortEventKind::out) return;
        if (e.port == 0x2E0) {
            selected = e.value;
            return;
        }
        if (e.port != 0x2E2) return;
        if (selected == 0xE3) low = !(e.value & 0x02);
        if (low) ++accesses_low;
    }
    int selected = -1;
    bool low = false;
    int accesses_low = 0;
};

TEST_F(HeldPinTest, SecondEnableHeldLowFromTheResetToThePowerDown) {
    const DeviceType& type = selected_type();
    ASSERT_STREQ(type.name, "MH74S287");
    socket_power(type, 1);
    const auto regs = ports().registers();
    const std::vector<std::string> reset_end = {"w EC 00", "w F4 00", "w E4 FF"};
    const auto at = std::search(regs.begin(), regs.end(), reset_end.begin(), reset_end.end());
    ASSERT_NE(at, regs.end());
    // Pin 26 released from its other switches and pulled low, then the supply level.
    EXPECT_EQ(std::vector<std::string>(at + 3, at + 8),
              (std::vector<std::string>{"w EB 00", "w F3 00", "w EE 00", "w E3 FD", "w E7 8C"}));
    EXPECT_DOUBLE_EQ(sim().pin_volts(26), 0.0);

    Pin26Watch watch;
    watch.low = true;
    port_log_attach(&watch);
    socket_set_address(type, 0);
    // Eight address lines: pin 26 is no address line of this type.
    EXPECT_EQ(pins_pulled_low(ports().registers()).size(), 1u + 8u);
    program_pulse(type, 0x0A5, 0x4);
    delay_ms(type.rest_ms);
    EXPECT_EQ(socket_read_back(type, 0x0A5), 0x4);
    socket_set_address(type, 0xFF);
    EXPECT_EQ(socket_read_data(type), 0x0);
    EXPECT_TRUE(watch.low) << "pin 26 went high during the run";
    socket_power(type, 0);
    port_log_detach(&watch);
    EXPECT_FALSE(watch.low) << "the power-down's reset lets it go";
    EXPECT_GT(watch.accesses_low, 50);
    ASSERT_EQ(sim().fuses_blown().size(), 1u);
    EXPECT_EQ(sim().fuses_blown()[0].address, 0x0A5);
    expect_no_faults();
}
