/*
 * Checks card detection, the start-up check built on it and the screen that picks another I/O
 * base, with a simulated card on the port bus. Each test scripts keys or bends the card's answers,
 * runs the program's code, then reads back the recorded port accesses, the console cells and the
 * g_card fields. Detection resets the switches and then asks five identity questions, stopping at
 * the first wrong answer. The start-up check runs that once and remembers it in detection_done,
 * whereas the base screen detects again on request.
 */
#include <string>
#include <vector>

#include "card/card_detect.h"
#include "card/card_registers.h"
#include "card/io_base_screen.h"
#include "platform/console/console.h"
#include "support/fixture.h"

namespace {
// The simulated card, except that the n-th detection answer is wrong.
class WrongAnswer : public PortBackend {
public:
    WrongAnswer(SimPc& sim, int wrong_read) : sim(sim), wrong_read(wrong_read) {}
    void out(uint16_t port, uint8_t v) override {
        // The data port serves whichever register was selected last, so the selection is
        // remembered here to tell identity reads from other reads.
        if (port == sim.dip()) selected = v;
        sim.out(port, v);
    }
    uint8_t in(uint16_t port) override {
        uint8_t v = sim.in(port);
        // The && chain lets the counter advance only on a data read with REG_ID selected. Flipping
        // bit 0 changes one of the four bits that a probe compares, so the altered answer cannot
        // pass by chance.
        if (port == sim.dip() + 2 && selected == REG_ID && ++reads == wrong_read) v ^= 1;
        return v;
    }
    SimPc& sim;
    int wrong_read;
    int reads = 0;
    uint8_t selected = 0;
};

// Counts identity reads in the record. Each probe ends in one such read, so the number is also the
// number of probes made.
int id_reads(const std::vector<std::string>& regs) {
    int n = 0;
    // rfind with start position 0 tests for a prefix only, and the resulting bool adds 0 or 1.
    for (const std::string& r : regs) n += r.rfind("r F8 ", 0) == 0;
    return n;
}

// Picks up the five text rows at exactly their expected lengths, so a test can compare them in one
// go.
std::vector<std::string> error_screen_rows() {
    return {screen_text(1, 11, 27), screen_text(1, 13, 44), screen_text(1, 14, 45), screen_text(1, 15, 20),
            screen_text(1, 16, 26)};
}
}  // namespace

class CardDetectTest : public BpromTest {
protected:
    // Moves the simulated card to 200 while the program still looks at 2E0, so a probe there finds
    // nothing. The record is cleared afterwards so that it holds only what the test itself causes.
    void no_card_at_2e0() {
        SimOptions o;
        o.dip = 0x200;
        install_sim(o);
        ports().clear();
    }
};

TEST_F(CardDetectTest, ProbeClocksTheCounterThenReadsTheAnswer) {
    // card_probe returns true on a mismatch, the reverse of card_detect, so false here means that
    // the answer was the expected one.
    EXPECT_FALSE(card_probe(2, 0x3));   // ID_ROM[2] = 3
    std::vector<std::string> want;
    // The counter is first cleared with 0, 1, 0. Then 2 is followed by one 3, 2 pair per address
    // step, two pairs for address 2, and a final 0, which makes 5 + 2 * 2 = 9 writes.
    for (int v : {0, 1, 0, 2, 3, 2, 3, 2, 0}) {
        char b[16];
        std::snprintf(b, sizeof b, "w E7 %02X", v);
        want.push_back(b);
    }
    want.push_back("r F8 03");
    EXPECT_EQ(ports().registers(), want);
    EXPECT_TRUE(card_probe(2, 0x4));
    EXPECT_FALSE(card_probe(0, 0x12));   // only the low four bits are compared
}

TEST_F(CardDetectTest, DetectionResetsTheSwitchesThenRunsTheFiveProbes) {
    EXPECT_TRUE(card_detect());
    const auto regs = ports().registers();
    // The switch reset makes 20 writes. Stopping here on a shorter record keeps regs[0] and
    // regs[19] within bounds.
    ASSERT_GE(regs.size(), 20u);
    EXPECT_EQ(regs[0], "w E0 FF");
    EXPECT_EQ(regs[19], "w EF 00");
    std::vector<std::string> answers;
    for (const std::string& r : regs)
        if (r.rfind("r F8 ", 0) == 0) answers.push_back(r);
    EXPECT_EQ(answers, (std::vector<std::string>{"r F8 0A", "r F8 00", "r F8 09", "r F8 0E", "r F8 04"}));
    const size_t writes = regs.size() - 5;
    // A probe of address n costs 5 + 2n writes. For addresses 5, 12, 19, 23 and 30 that is 25 + 2
    // * 89 = 203, and with the 20 reset writes 223. The five subtracted entries are the identity
    // reads.
    EXPECT_EQ(writes, 20u + 5 * 5 + 2 * (5 + 12 + 19 + 23 + 30));
}

TEST_F(CardDetectTest, FirstWrongAnswerEndsDetection) {
    struct Case {
        int wrong_read;
        int probes;
    };
    // Wrong answers at the first, a middle and the last probe show that detection gives up at once
    // and that even the fifth answer counts.
    for (Case c : {Case{1, 1}, Case{3, 3}, Case{5, 5}}) {
        WrongAnswer bus(sim(), c.wrong_read);
        port_bus_install(&bus);
        ports().clear();
        EXPECT_FALSE(card_detect()) << c.wrong_read;
        EXPECT_EQ(id_reads(ports().registers()), c.probes);
    }
    // The bus was given a pointer to a WrongAnswer that ended with its loop round, so the
    // simulator must be installed again before any further port access.
    port_bus_install(&sim());
    no_card_at_2e0();
    EXPECT_FALSE(card_detect());
    // With no card at the base the first probe already fails, hence a single identity read.
    EXPECT_EQ(id_reads(ports().registers()), 1);
}

TEST_F(CardDetectTest, StartupCheckWithTheCardShowsNothing) {
    // An unchanged generation after the check shows that the console was not painted at all, which
    // comparing a few cells could not prove.
    const uint64_t generation = g_console.generation;
    card_startup_check();
    EXPECT_EQ(g_console.generation, generation);
    EXPECT_EQ(g_card.card_present, 1);
    EXPECT_EQ(g_card.detection_done, 1);
    ports().clear();
    // The second call finds detection_done set and returns without touching a port.
    card_startup_check();
    EXPECT_TRUE(ports().accesses().empty());
}

TEST_F(CardDetectTest, StartupCheckErrorScreenContinuesOnEnter) {
    no_card_at_2e0();
    console.keys({key::EXTENDED, key::F1, 'x', key::ESC, key::CR});   // extended key, other keys: ignored
    // The result -2 means that the function returned by itself, here on the Enter at the end of
    // the script.
    EXPECT_EQ(run_until_script_ends([] { card_startup_check(); }), -2);
    EXPECT_EQ(error_screen_rows(),
              (std::vector<std::string>{"Error identifying hardware!", "(May be a mismatch between DIPSW position on",
                                        "the IF card and I/O baseadr. in the software)", "Press <Q> to Quit or",
                                        "press <CR> to continue ..."}));
    EXPECT_EQ(screen_attr(1, 11), 0x0C);
    EXPECT_EQ(screen_attr(80, 25), 0x0C);
    // Attributes at the first and last cell show that the whole screen was recoloured, not just
    // the rows with text.
    EXPECT_EQ(screen_attr(1, 1), 0x0C);
    // No key may be left over: the ignored ones were consumed, and Enter was the one that ended
    // the wait.
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_EQ(g_card.card_present, 0);
    EXPECT_EQ(g_card.detection_done, 1);
    ports().clear();
    card_startup_check();
    EXPECT_TRUE(ports().accesses().empty());
}

TEST_F(CardDetectTest, StartupCheckErrorScreenKeys) {
    struct Case {
        std::vector<int> keys;
        int result;   // 0: exit code 0; -2: returned
    };
    no_card_at_2e0();
    // Alt-Q's scan code is no Q, and PgDn's scan code equals 'Q': an extended key is read whole.
    const Case cases[] = {{{'q'}, 0},
                          {{'Q'}, 0},
                          {{key::LF}, -2},
                          {{'a', key::EXTENDED, key::alt('Q'), 'Q'}, 0},
                          {{key::EXTENDED, key::PGDN, key::CR}, -2}};
    for (const Case& c : cases) {
        // Without this reset the check would return at once from the second case on. The script is
        // cleared too, since keys() appends to what is there.
        g_card.detection_done = 0;
        console.clear_script();
        for (int k : c.keys) console.keys({k});
        EXPECT_EQ(run_until_script_ends([] { card_startup_check(); }), c.result) << c.keys.front();
        // Quitting ends the program before detection_done is set; only the path that continues
        // marks the check as done.
        EXPECT_EQ(g_card.detection_done, c.result == -2 ? 1 : 0);
    }
}

class IoBaseScreenTest : public CardDetectTest {};

TEST_F(IoBaseScreenTest, LayoutAndCurrentAddress) {
    // Set by hand, because the screen shows the stored result when it opens and detects nothing
    // before a key.
    g_card.card_present = 1;
    // No keys are scripted, so the run ends with -1 while the screen still waits for one, leaving
    // it drawn for inspection.
    EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -1);
    EXPECT_EQ(screen_text(44, 11, 25), " CHANGE I/O BASE ADDRESS ");
    EXPECT_EQ(screen_attr(44, 11), 0x1F);
    EXPECT_EQ(screen_text(43, 12, 6), "0. 200");
    EXPECT_EQ(screen_text(43, 19, 6), "7. 270");
    EXPECT_EQ(screen_text(61, 12, 6), "8. 280");
    // Digit n stands for base 200 + n * 10 in hex, so E gives 2E0. The second column starts at 8,
    // which puts E six rows below row 12.
    EXPECT_EQ(screen_text(61, 18, 6), "E. 2E0");
    EXPECT_EQ(screen_text(61, 19, 6), "F. 2F0");
    EXPECT_EQ(screen_text(43, 20, 23), "<CR> back to main menu.");
    EXPECT_EQ(screen_text(42, 21, 27), "Current I/O base-addr.: 2E0");
    EXPECT_EQ(screen_text(43, 22, 33), "   --- Programmer   exists ---   ");
    EXPECT_EQ(screen_attr(43, 22), 0x3F);
    EXPECT_EQ(screen_text(42, 23, 16), "Select number ? ");
    // The prompt starts at column 42 and is 16 characters long, so the cursor waits at 58, right
    // after it.
    EXPECT_EQ(cursor_col(), 58);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(con_cell(40, 10).ch, 0xDA);   // the frame's corner
    EXPECT_EQ(screen_attr(41, 24), 0x3F);
    EXPECT_TRUE(ports().accesses().empty());   // nothing touches the card until a key
}

TEST_F(IoBaseScreenTest, KeysChooseTheBaseAndDetectThere) {
    no_card_at_2e0();   // the card's DIP switch says 200
    console.keys({'0'});
    // Each then() step runs once the keys before it are used up and the screen asks for another,
    // so it sees the finished result of the last key and can script the next ones.
    console.then([&] {
        EXPECT_EQ(g_card.io_base, 0x200);
        EXPECT_EQ(g_card.card_present, 1);
        EXPECT_EQ(screen_text(42, 21, 27), "Current I/O base-addr.: 200");
        EXPECT_EQ(screen_text(43, 22, 33), "   --- Programmer   exists ---   ");
        const auto regs = ports().registers(0x200);
        ASSERT_FALSE(regs.empty());
        EXPECT_EQ(regs.front(), "w E0 FF");   // the switches reset at the new base
        ports().clear();
        console.keys({'E'});
    });
    console.then([&] {
        EXPECT_EQ(g_card.io_base, 0x2E0);
        EXPECT_EQ(g_card.card_present, 0);
        EXPECT_EQ(screen_text(43, 22, 33), "--- Programmer does not exist ---");
        EXPECT_EQ(screen_attr(43, 22), 0x4F);
        EXPECT_EQ(screen_attr(42, 23), 0x3F);
        EXPECT_EQ(id_reads(ports().registers(0x2E0)), 1);
        console.keys({'f'});
    });
    console.then([&] {
        EXPECT_EQ(g_card.io_base, 0x2F0);
        ports().clear();
        console.keys({'Z', key::EXTENDED, key::UP});   // another key: detection again at the same base
    });
    console.then([&] {
        EXPECT_EQ(g_card.io_base, 0x2F0);
        // A missing card costs one identity read per detection, so a count of one for two keys
        // shows that only one of them, Z or the arrow, started a detection.
        EXPECT_EQ(id_reads(ports().registers(0x2F0)), 1);
        console.keys({'0', key::ESC});
    });
    EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -2);
    EXPECT_EQ(g_card.io_base, 0x200);
    EXPECT_EQ(g_card.card_present, 1);
    // Leaving wipes the window's area with blanks in its background colour instead of leaving the
    // old text behind.
    EXPECT_EQ(screen_text(41, 11, 40), std::string(40, ' '));
    EXPECT_EQ(screen_attr(41, 11), 0x3F);
    EXPECT_EQ(screen_attr(80, 24), 0x3F);
}

TEST_F(IoBaseScreenTest, EnterAndLineFeedLeaveWithoutDetection) {
    // Both codes count as Enter. An empty access record proves that neither is treated as one of
    // the other keys, which would detect again.
    for (int k : {key::CR, key::LF}) {
        ports().clear();
        console.keys({k});
        EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -2);
        EXPECT_TRUE(ports().accesses().empty());
        EXPECT_EQ(g_card.io_base, 0x2E0);
    }
}

TEST_F(IoBaseScreenTest, EachPassRepaintsOnlyTheLiveLines) {
    console.then([&] {
        // A colour foreign to the screen, so that finding 3F afterwards proves the pass repaints
        // the attribute as well as the text.
        con_textattr(0x4F);
        for (int row : {21, 22, 23}) {
            con_write_at(77, row, "XX");   // inside rows 21-23, columns 42-79, right of the texts
            con_put_cell(80, row, 'Y');    // the frame's column: not part of the pass
        }
        con_write_at(70, 20, "XX");        // the row above: kept
        console.keys({'Z'});
    });
    console.then([&] {
        for (int row : {21, 22, 23}) {
            EXPECT_EQ(screen_text(77, row, 2), "  ") << row;
            EXPECT_EQ(screen_attr(77, row), 0x3F) << row;
            EXPECT_EQ(screen_text(80, row, 1), "Y") << row;
        }
        EXPECT_EQ(screen_text(70, 20, 2), "XX");
        EXPECT_EQ(screen_text(42, 21, 27), "Current I/O base-addr.: 2E0");
    });
    EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -1);
}
