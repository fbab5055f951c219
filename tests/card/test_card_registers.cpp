/*
 * Checks how register writes and reads reach the card through two ports: the register code goes to
 * the I/O base, the data to or from base + 2. For the switch, logic and control registers the
 * program also keeps its last written byte in g_card.regs. Reads are answered from those copies,
 * except for logic and other codes, which are read from the card. The DAC values, the order of the
 * two resets and a change of base are covered as well.
 */
#include <string>
#include <vector>

#include "card/card_registers.h"
#include "support/fixture.h"

class CardRegistersTest : public BpromTest {};

TEST_F(CardRegistersTest, DacScalingSendsTheLowByte) {
    struct Case {
        uint8_t reg;
        int16_t code;
        uint8_t data;
    };
    // The value is code * 10 divided by 4, 10 or 6, plus 15, 6 or 10, for VCC, VPP and E6 in turn.
    // VCC 33 gives 330 / 4 = 82, + 15 = 97. Division drops the fraction toward zero, and only the
    // low byte is sent, so VPP 250 gives 256 and arrives as 0.
    const Case cases[] = {
        {DAC_VCC, 50, 140}, {DAC_VCC, 0, 15},   {DAC_VCC, 33, 97},  {DAC_VCC, -7, 0xFE},
        {DAC_VPP, 206, 212}, {DAC_VPP, 0, 6},   {DAC_VPP, 250, 0},  {DAC_VPP, -6, 0},
        {DAC_E6, 0, 10},    {DAC_E6, 7, 21},    {DAC_E6, -7, 0xFF},   // -70 / 6 = -11, + 10 = -1
    };
    for (const Case& c : cases) {
        ports().clear();
        dac_set(c.reg, c.code);
        char sel[16], dat[16];
        std::snprintf(sel, sizeof sel, "out 2E0 %02X", c.reg);
        std::snprintf(dat, sizeof dat, "out 2E2 %02X", c.data);
        EXPECT_EQ(ports().accesses(), (std::vector<std::string>{sel, dat})) << "reg " << int(c.reg) << " code " << c.code;
    }
    // t = code * 10 is taken as a signed 16-bit number before the division.
    ports().clear();
    dac_set(DAC_VCC, 3277);   // 32770 wraps to -32766; / 4 = -8191; + 15 = -8176 -> 0x10
    EXPECT_EQ(ports().writes_to(DAC_VCC), (std::vector<uint8_t>{0x10}));
}

TEST_F(CardRegistersTest, WritesUpdateCopiesOnlyForShadowedGroups) {
    card_reset_switches();   // logic bits high first, so closing switches is no fault on the card
    ports().clear();
    card_write(PIN_VCC, 1, 0x21);
    // The selected code is group plus index: ED + 1 = EE for the second supply register.
    EXPECT_EQ(ports().accesses(), (std::vector<std::string>{"out 2E0 EE", "out 2E2 21"}));
    EXPECT_EQ(g_card.regs.vcc[1], 0x21);
    // The neighbouring copy must stay untouched, which would show a wrong index.
    EXPECT_EQ(g_card.regs.vcc[0], 0);

    ports().clear();
    card_write(DAC_VCC, 0, 3);   // raw, no scaling, no copy
    card_write(REG_STATUS, 0, 8);
    EXPECT_EQ(ports().accesses(), (std::vector<std::string>{"out 2E0 E7", "out 2E2 03", "out 2E0 F7", "out 2E2 08"}));

    // Each entry pairs a register with the address of its copy, and an index above 0 is used where
    // the group has several registers.
    const struct {
        uint8_t group, index;
        const uint8_t* copy;
    } groups[] = {{PIN_LOGIC, 4, &g_card.regs.logic[4]}, {PIN_VPP, 2, &g_card.regs.vpp[2]},
                  {PIN_F0, 3, &g_card.regs.f0[3]},       {PIN_F5, 1, &g_card.regs.f5[1]},
                  {REG_CONTROL, 0, &g_card.regs.control}};
    // Every write gets a value of its own, 11, 22 and so on up to 55 in hex, so a copy filled by
    // the wrong write cannot match.
    uint8_t v = 0x11;
    for (const auto& g : groups) {
        card_write(g.group, g.index, v);
        EXPECT_EQ(*g.copy, v) << int(g.group);
        v = static_cast<uint8_t>(v + 0x11);
    }
}

TEST_F(CardRegistersTest, ReadsTakeCopiesExceptForLogicAndOtherCodes) {
    card_write(PIN_VPP, 3, 0x5A);
    ports().clear();
    // The copy answers without a port access, and the same holds for a register that was never
    // written, which gives 0.
    EXPECT_EQ(card_read(PIN_VPP, 3), 0x5A);
    EXPECT_EQ(card_read(PIN_F5, 0), 0);
    EXPECT_TRUE(ports().accesses().empty());

    card_write(PIN_LOGIC, 2, 0xF0);   // pins 17-20 driven low, 21-24 on their pull-ups
    ports().clear();
    // Logic is read from the card because a pin's level can differ from what was last written to
    // it.
    EXPECT_EQ(card_read(PIN_LOGIC, 2), 0xF0);
    EXPECT_EQ(ports().accesses(), (std::vector<std::string>{"out 2E0 E2", "in 2E2 F0"}));
    ports().clear();
    EXPECT_EQ(card_read(REG_STATUS, 0), 0xFF);   // a write-only register reads as the bus floats
    EXPECT_EQ(ports().accesses(), (std::vector<std::string>{"out 2E0 F7", "in 2E2 FF"}));
}

TEST_F(CardRegistersTest, ResetsWriteTheirOrderAndLeaveTheCopies) {
    // Two copies are made nonzero first; otherwise the zero checks after the reset would prove
    // nothing for them.
    card_write(PIN_VCC, 0, 0x80);
    card_write(PIN_F0, 4, 0x01);
    ports().clear();
    card_reset_switches();
    std::vector<std::string> want;
    // For each group of eight pins the logic bits go high before its two switch registers are
    // cleared. With the five writes after the loop that makes 3 * 5 + 5 = 20.
    for (int i = 0; i < 5; ++i) {
        char b[3][16];
        std::snprintf(b[0], 16, "w %02X FF", 0xE0 + i);
        std::snprintf(b[1], 16, "w %02X 00", 0xE8 + i);
        std::snprintf(b[2], 16, "w %02X 00", 0xF0 + i);
        want.insert(want.end(), {b[0], b[1], b[2]});
    }
    want.insert(want.end(), {"w ED 00", "w F5 00", "w EE 00", "w F6 00", "w EF 00"});
    EXPECT_EQ(ports().registers(), want);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_card.regs.logic[i], 0xFF);
        EXPECT_EQ(g_card.regs.vpp[i], 0);
        EXPECT_EQ(g_card.regs.f0[i], 0);
    }
    // The bytes are joined with OR, so the result is 0 only if each one is 0.
    EXPECT_EQ(g_card.regs.vcc[0] | g_card.regs.vcc[1] | g_card.regs.f5[0] | g_card.regs.f5[1] | g_card.regs.control, 0);

    ports().clear();
    // A code of 0 leaves just the offset of each DAC: 6, 10 and 15.
    dac_zero();
    EXPECT_EQ(ports().registers(), (std::vector<std::string>{"w E5 06", "w E6 0A", "w E7 0F"}));
}

TEST_F(CardRegistersTest, CopiesSurviveABaseChange) {
    card_write(PIN_VPP, 0, 0x10);
    // Only the base is changed, not the copies. The next write goes to ports 230 and 232, while
    // the value written under the old base can still be read.
    g_card.io_base = 0x230;
    ports().clear();
    card_write(PIN_VPP, 1, 0x01);
    EXPECT_EQ(ports().accesses(), (std::vector<std::string>{"out 230 E9", "out 232 01"}));
    EXPECT_EQ(card_read(PIN_VPP, 0), 0x10);
}
