// A termination signal during a run: the socket is powered down before the program ends.
#include <csignal>

#include "buffer/data_buffer.h"
#include "card/card_registers.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "support/fixture.h"

namespace {
// Raises SIGTERM when the card's register `reg` is written with `value` (the n-th time).
class RaiseOnWrite : public PortLogSink {
public:
    RaiseOnWrite(uint8_t reg, uint8_t value, int nth) : reg_(reg), value_(value), left_(nth) {}
    void port_event(const PortEvent& e) override {
        if (e.kind != PortEventKind::out) return;
        if (e.port == 0x2E0) {
            selected_ = e.value;
        } else if (e.port == 0x2E2 && selected_ == reg_ && e.value == value_ && left_ > 0 && --left_ == 0) {
            std::raise(SIGTERM);
        }
    }

private:
    uint8_t reg_, value_;
    int left_;
    int selected_ = -1;
};
}  // namespace

class DeviceStopTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        signals_install();
        signals_reset();
        buffer_resize(selected_type().word_count);
    }
    void TearDown() override {
        signals_reset();
        BpromTest::TearDown();
    }
    void expect_socket_down() {
        EXPECT_FALSE(sim().pin_switched(28, PIN_VCC));
        EXPECT_FALSE(sim().pin_switched(28, PIN_VPP));
        EXPECT_EQ(sim().vcc_rail(), 0.0);
        EXPECT_EQ(sim().vpp_rail(), 0.0);
        for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(sim().reg(static_cast<uint8_t>(PIN_LOGIC + i)), 0xFF);
        EXPECT_TRUE(sim().faults().empty());
    }
};

TEST_F(DeviceStopTest, SignalDuringAPulseTrainPowersTheSocketDown) {
    for (uint32_t a = 0; a < 512; ++a) buffer_put(a, 0x0F);
    RaiseOnWrite trigger(0xEB, 0x08, 5);   // pin 28 onto the programming rail in the third train (each train writes EB 08 twice)
    port_log_attach(&trigger);
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_program(); }), 128 + SIGTERM);
    port_log_detach(&trigger);
    expect_socket_down();
    EXPECT_EQ(sim().fuses_blown().size(), 2u);   // the third pulse never completed
}

TEST_F(DeviceStopTest, SignalDuringReadAndVerifyPowersTheSocketDown) {
    for (void (*op)() : {device_read, device_verify}) {
        signals_reset();
        RaiseOnWrite trigger(0xE3, 0xFE, 40);   // the enable line low, 40th word
        port_log_attach(&trigger);
        console.keys({'y'});
        EXPECT_EQ(run_until_script_ends(op), 128 + SIGTERM);
        port_log_detach(&trigger);
        expect_socket_down();
    }
}

TEST_F(DeviceStopTest, NoHookIsLeftAfterARun) {
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_read(); }), -1);
    ports().clear();
    std::raise(SIGTERM);
    EXPECT_EQ(run_until_script_ends([] { delay_ms(1); }), 128 + SIGTERM);
    EXPECT_TRUE(ports().registers().empty());   // nothing powered down twice
}
