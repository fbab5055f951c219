// A screen's state record is built the first time it is used, and not before.
#include <string>

#include "ui/screen_state.h"

namespace {
struct Record {
    std::string text = "start";
    int n = 7;
};
constinit ScreenState<Record> g_record;
}  // namespace

TEST(ScreenState, BuiltOnFirstUseAndResetToItsStart) {
    EXPECT_FALSE(g_record.built());
    g_record.reset();   // a record never built stays so
    EXPECT_FALSE(g_record.built());
    EXPECT_EQ(g_record->text, "start");
    EXPECT_TRUE(g_record.built());
    g_record->text = "changed";
    (*g_record).n = 3;
    EXPECT_EQ(g_record.get().text, "changed");
    g_record.reset();
    EXPECT_EQ(g_record->text, "start");
    EXPECT_EQ(g_record->n, 7);
}
