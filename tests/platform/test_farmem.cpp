// Far memory: the cap from BPROM_FAR_LIMIT, zeroed new bytes, resizing.
#include <cstdlib>
#include <cstring>

#include "platform/farmem.h"
#include "support/fixture.h"

class FarMemTest : public BpromTest {
protected:
    void TearDown() override {
        unsetenv("BPROM_FAR_LIMIT");
        far_set_limit(-1);
        BpromTest::TearDown();
    }
    static bool all_zero(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    }
};

TEST_F(FarMemTest, LimitFromTheEnvironment) {
    const struct {
        const char* value;
        int64_t largest_ok;   // -1: no cap seen
    } cases[] = {{"0", 0}, {"1000", 1000}, {"70000", 70000}, {"", -1}, {"junk", -1}, {"-5", -1}, {"10k", -1}};
    for (const auto& c : cases) {
        setenv("BPROM_FAR_LIMIT", c.value, 1);
        far_init();
        if (c.largest_ok == 0) {
            EXPECT_EQ(far_alloc(0), nullptr);
            EXPECT_EQ(far_alloc(1), nullptr);
            continue;
        }
        const uint32_t big = c.largest_ok < 0 ? 1u << 20 : static_cast<uint32_t>(c.largest_ok);
        uint8_t* p = far_alloc(big);
        ASSERT_NE(p, nullptr) << c.value;
        EXPECT_TRUE(all_zero(p, big));
        if (c.largest_ok > 0) {
            EXPECT_EQ(far_alloc(1), nullptr) << c.value;   // the cap counts what is held
        }
        far_free(p);
        if (c.largest_ok > 0) {
            EXPECT_EQ(far_alloc(big + 1), nullptr) << c.value;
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
