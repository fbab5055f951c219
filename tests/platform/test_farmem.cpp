// Far memory: the cap (BPROM_FAR_LIMIT, read by the configuration), zeroed new bytes, resizing.
#include <cstring>

#include "platform/dos/farmem.h"
#include "support/fixture.h"

class FarMemTest : public BpromTest {
protected:
    void TearDown() override {
        far_set_limit(-1);
        BpromTest::TearDown();
    }
    static bool all_zero(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    }
};

TEST_F(FarMemTest, TheCapCountsWhatIsHeld) {
    for (const int64_t limit : {int64_t{0}, int64_t{1000}, int64_t{70000}, int64_t{-1}}) {
        far_set_limit(limit);
        if (limit == 0) {
            EXPECT_EQ(far_alloc(0), nullptr);
            EXPECT_EQ(far_alloc(1), nullptr);
            continue;
        }
        const uint32_t big = limit < 0 ? 1u << 20 : static_cast<uint32_t>(limit);
        uint8_t* p = far_alloc(big);
        ASSERT_NE(p, nullptr) << limit;
        EXPECT_TRUE(all_zero(p, big));
        if (limit > 0) {
            EXPECT_EQ(far_alloc(1), nullptr) << limit;   // the cap counts what is held
        }
        far_free(p);
        if (limit > 0) {
            EXPECT_EQ(far_alloc(big + 1), nullptr) << limit;
        }
    }
}

TEST_F(FarMemTest, ResizeKeepsContentZeroesNewBytesAndFreesOnFailure) {
    far_set_limit(300000);
    uint8_t* p = far_alloc(512);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAA, 512);
    p = far_realloc(p, 200000);   // past 64 KiB
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xAA);
    EXPECT_EQ(p[511], 0xAA);
    EXPECT_TRUE(all_zero(p + 512, 200000 - 512));
    std::memset(p, 0x55, 200000);
    p = far_realloc(p, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0x55);
    p = far_realloc(p, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p + 100, 900));   // bytes given up and taken again are new bytes
    // Past the cap the resize fails and the block is gone: the whole cap is free again.
    EXPECT_EQ(far_realloc(p, 300001), nullptr);
    uint8_t* q = far_alloc(300000);
    ASSERT_NE(q, nullptr);
    far_free(q);
    far_set_limit(0);
    q = far_realloc(nullptr, 10);
    EXPECT_EQ(q, nullptr);
    far_free(nullptr);
}
