#include "device/device_library.h"
#include "device/device_ops.h"
#include "device/socket.h"
#include "platform/console/console.h"
#include "device/program_nibble.h"
#include "support/fixture.h"

class ProgressLinesTest : public BpromTest {};

// The two progress lines over the device panel: a shorter value never leaves digits of a
// longer one (or the panel's "V") behind it.
TEST_F(ProgressLinesTest, ShorterValueWipesTheLongerOne) {
    con_textattr(0x1F);
    con_write_at(63, 3, "*Vprog :21.0V");
    socket_power(selected_type(), 1);
    con_textattr(0xAF);
    program_nibble(0x10, 245);
    EXPECT_EQ(screen_text(63, 2, 14), "val:       245");
    program_nibble(0x11, 13);
    EXPECT_EQ(screen_text(63, 2, 15), "val:       13  ");
    EXPECT_EQ(screen_text(63, 3, 14), "v:         8  ");   // bit 3 last
    program_nibble(0x12, 0);
    EXPECT_EQ(screen_text(63, 3, 14), "v:         0  ");
    socket_power(selected_type(), 0);
    EXPECT_TRUE(sim().faults().empty());
}
