// The supply levels the card's codes give the chip in the socket: the DAC data the program
// writes for the codes of the nominal supply and of a verify at the low and the high supply, and
// what the simulated chip makes of them.
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "card/pins.h"
#include "sim/sim_faults.h"
#include "support/fixture.h"

namespace {
constexpr int16_t PIN_CE = 25;
constexpr int16_t DATA_PINS[4] = {24, 23, 22, 21};   // D0..D3 of the PROM in the socket

// The word on the data pins as the card reads them.
int data_word() {
    int word = 0;
    for (int k = 0; k < 4; ++k) word |= pin_level(DATA_PINS[k]) << k;
    return word;
}

class SupplyLevelTest : public BpromTest {};
}  // namespace

// The supply the chip sees comes from the code the program sets: DAC_VCC data is code x 10 / 4
// + 15 in the port log, the rail (data - 15) x 40 mV. A fuse weak at 4.5 V shows only at the
// low code, and the chip reads at all three.
TEST_F(SupplyLevelTest, TheProgramsCodesGiveTheSuppliesTheChipSees) {
    std::vector<uint8_t> bytes(512, 0x00);
    bytes[0x1FF] = 0x0D;
    write_host_file(chip_file.string(), bytes);
    SimOptions options;
    std::string error;
    ASSERT_TRUE(sim_faults_parse("weak=1FF.2@4.5", *sim_chip_model(SIM_DEFAULT_TYPE), options.faults, error)) << error;
    install_sim(options);
    card_reset_switches();   // every logic bit high: the chip sees address 1FF
    const struct {
        int16_t code;
        uint8_t data;
        int mv;
        int word;
    } cases[] = {{45, 127, 4480, 0x9}, {50, 140, 5000, 0xD}, {55, 152, 5480, 0xD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ports().clear();
        dac_set(DAC_VCC, c.code);
        pin_set(28, PIN_VCC, 1);
        pin_set(PIN_CE, PIN_LOGIC, 0);
        EXPECT_EQ(ports().writes_to(DAC_VCC), std::vector<uint8_t>{c.data});
        EXPECT_EQ(sim().supply_mv(), c.mv);
        EXPECT_EQ(data_word(), c.word);
        pin_set(PIN_CE, PIN_LOGIC, 1);
    }
}
