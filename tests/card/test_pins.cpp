/*
 * Checks that pin_set moves a socket pin between logic level and supply rails without ever closing
 * two switches on it. The function drives the logic bit high, opens the pin's other switches and
 * closes the wanted one last. Its tables decide which register and bit belong to a pin, and the
 * simulated card, with wiring of its own, confirms each choice. The tests go from single write
 * sequences through all pins and functions to a long random run.
 */
#include <random>
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "card/pins.h"
#include "support/fixture.h"

class PinsTest : public BpromTest {
protected:
    // Each test starts with all switches open and logic bits high, and the writes that bring this
    // about are dropped from the record.
    void SetUp() override {
        BpromTest::SetUp();
        card_reset_switches();
        ports().clear();
    }
};

TEST_F(PinsTest, PinSetWritesItsStepsInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> before;   // pin_set calls to make first: "pin function on"
        int16_t pin;
        uint8_t function;
        int on;
        std::vector<std::string> writes;
        int result;
    };
    // Pin p sits in register (p - 1) / 8 at bit (p - 1) % 8 of the logic group, so pin 28 is bit 3
    // of E3. When a switch is closed its own register is written last; when a pin is driven low,
    // the logic write comes after the switches are open. Pin 2 shows that a missing switch is
    // noticed only after the logic bit was set.
    const Case cases[] = {
        {"28 onto the supply rail", {}, 28, PIN_VCC, 1, {"w E3 FF", "w EB 00", "w F3 00", "w F5 00", "w ED 80"}, 1},
        {"28 from the supply to the programming rail", {"28 VCC 1"}, 28, PIN_VPP, 1,
         {"w E3 FF", "w F3 00", "w F5 00", "w ED 00", "w EB 08"}, 1},
        {"25 pulled low releases only the switches it has", {}, 25, PIN_LOGIC, 0, {"w EB 00", "w F3 00", "w E3 FE"}, 1},
        {"25 high touches only its logic bit", {"25 LOGIC 0"}, 25, PIN_LOGIC, 1, {"w E3 FF"}, 1},
        {"2 has no programming switch", {}, 2, PIN_VPP, 1, {"w E0 FF"}, 0},
        {"29 supply off leaves the logic bit", {"29 VCC 1"}, 29, PIN_VCC, 0, {"w ED 00"}, 1},
        {"40 pulled low releases its supply switch", {"40 VCC 1"}, 40, PIN_LOGIC, 0, {"w ED 00", "w E4 7F"}, 1},
        {"31 onto the auxiliary rail", {}, 31, PIN_F5, 1, {"w E3 FF", "w EB 00", "w F3 00", "w ED 00", "w F5 10"}, 1},
        {"pin 0", {}, 0, PIN_VCC, 1, {}, 0},
        {"pin 41", {}, 41, PIN_LOGIC, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card_reset_switches();
        for (const std::string& b : c.before) {
            // stoi stops at the first blank, so 28 VCC 1 gives 28. The function's name is what
            // lies between the first and the last blank, and the last character is the on flag.
            const int pin = std::stoi(b);
            const std::string f = b.substr(b.find(' ') + 1, b.rfind(' ') - b.find(' ') - 1);
            const uint8_t fn = f == "VCC" ? PIN_VCC : f == "VPP" ? PIN_VPP : PIN_LOGIC;
            pin_set(static_cast<int16_t>(pin), fn, b.back() == '1');
        }
        ports().clear();
        EXPECT_EQ(pin_set(c.pin, c.function, c.on), c.result);
        EXPECT_EQ(ports().registers(), c.writes);
    }
    EXPECT_TRUE(sim().faults().empty());
}

TEST_F(PinsTest, PinLevelReadsOneRegisterPerPin) {
    EXPECT_EQ(pin_level(0), 0);
    EXPECT_EQ(pin_level(41), 0);
    // Pins outside 1 to 40 give 0 without any port access, so this 0 does not mean a low level.
    EXPECT_TRUE(ports().accesses().empty());

    pin_set(33, PIN_LOGIC, 0);
    ports().clear();
    EXPECT_EQ(pin_level(33), 0);
    EXPECT_EQ(pin_level(34), 1);
    EXPECT_EQ(pin_level(8), 1);
    // Pins 33 and 34 share register E4 and differ only in the bit taken from FE. Pin 8 is the top
    // bit of E0, the last one before the next register.
    EXPECT_EQ(ports().registers(), (std::vector<std::string>{"r E4 FE", "r E4 FE", "r E0 FF"}));
    pin_set(8, PIN_LOGIC, 0);
    EXPECT_EQ(pin_level(8), 0);
}

// The program's tables against the card's own wiring: each switch closed through pin_set is
// the one the card closes, on that pin only, with no fault.
TEST_F(PinsTest, PinMapsMatchTheCardsWiring) {
    const uint8_t switches[] = {PIN_VPP, PIN_F0, PIN_F5, PIN_VCC};
    // How many pins have each switch, in the order of the array above. A pin lost from a table or
    // added to it changes the sum.
    const int counts[] = {28, 24, 5, 14};
    // Tables are found by a group's first code only; E1 is the second logic register and has none.
    EXPECT_EQ(pin_map(0xE1), nullptr);
    for (int s = 0; s < 4; ++s) {
        const PinMap* map = pin_map(switches[s]);
        ASSERT_NE(map, nullptr);
        int have = 0;
        for (int pin = 1; pin <= 40; ++pin) {
            card_reset_switches();
            const int r = pin_set(static_cast<int16_t>(pin), switches[s], 1);
            // A negative index in the map marks a pin without that switch, and pin_set must then
            // return 0.
            EXPECT_EQ(r, map[pin - 1].index >= 0 ? 1 : 0);
            have += r;
            // All 40 pins are looked at after every call, so a table entry that closes a switch on
            // another pin is caught too.
            for (int other = 1; other <= 40; ++other)
                EXPECT_EQ(sim().pin_switched(other, switches[s]), r == 1 && other == pin)
                    << "function " << std::hex << int(switches[s]) << std::dec << " pin " << pin << " seen on " << other;
            if (r) {
                const uint8_t mask = map[pin - 1].mask;
                // Clearing the lowest set bit leaves 0 if there was just one: 08 & 07 is 0, but 0C
                // & 0B is 08.
                EXPECT_EQ(mask & (mask - 1), 0) << "one bit per entry";
            }
        }
        EXPECT_EQ(have, counts[s]);
    }
    const PinMap* logic = pin_map(PIN_LOGIC);
    for (int pin = 1; pin <= 40; ++pin) {
        card_reset_switches();
        pin_set(static_cast<int16_t>(pin), PIN_LOGIC, 0);
        EXPECT_EQ(logic[pin - 1].index, (pin - 1) / 8);
        EXPECT_DOUBLE_EQ(sim().pin_volts(pin), 0.0);
        // A neighbour must stay at its pull-up level of 5 volts, which shows that only one pin was
        // driven low. Pin 1 has no lower neighbour, so pin 2 is used.
        EXPECT_DOUBLE_EQ(sim().pin_volts(pin == 1 ? 2 : pin - 1), 5.0);
    }
    EXPECT_TRUE(sim().faults().empty());
}

// Any sequence of pin_set calls keeps every pin with at most one switch closed, and no
// closed switch on a pin driven low: the card sees no fault between any two writes.
TEST_F(PinsTest, RandomPinSetSequencesKeepTheInvariant) {
    // The fixed seed lets a failing sequence come back when the test is run again.
    std::mt19937 rng(12345);
    const uint8_t functions[] = {PIN_LOGIC, PIN_VPP, PIN_F0, PIN_F5, PIN_VCC};
    dac_set(DAC_VCC, 50);
    for (int step = 0; step < 3000; ++step) {
        // Pins run from 1 to 40, so each call is in range, though many ask for a switch the pin
        // does not have. Those calls belong to the sequence too, since they still change the logic
        // bit.
        const auto pin = static_cast<int16_t>(1 + rng() % 40);
        pin_set(pin, functions[rng() % 5], static_cast<int>(rng() % 2));
    }
    for (int pin = 1; pin <= 40; ++pin) {
        int closed = 0;
        // Adds up the four switch groups as the card sees them, not as the program's copies have
        // them, so the limit of one is checked on the wiring itself.
        for (uint8_t f : {PIN_VPP, PIN_F0, PIN_F5, PIN_VCC}) closed += sim().pin_switched(pin, f);
        EXPECT_LE(closed, 1);
    }
    // No device pin but the supply gets the programming rail (the PROM is in the socket):
    // only the card faults count here.
    for (const SimFault& f : sim().faults())
        EXPECT_EQ(f.text.find("switch"), std::string::npos) << f.text;
}
