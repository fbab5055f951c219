// The data buffer: sizing, memory- and file-backed access.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "platform/dos/farmem.h"
#include "support/fixture.h"
#include "support/other_users.h"

namespace {
constexpr uint32_t WORDS = 512;   // the size the library's device gives the buffer
}  // namespace

class DataBufferTest : public BpromTest {
protected:
    std::string backing() const { return host(BACKING_FILE); }
};

TEST_F(DataBufferTest, SizingSetsSizeAndEndAndTouchesNothingElse) {
    buffer_resize(WORDS);
    EXPECT_EQ(g_buffer.size, 512u);
    // The end address is inclusive, so it is size - 1: 512 words end at 511.
    EXPECT_EQ(g_buffer.end_address, 511u);
    EXPECT_TRUE(buffer_memory_backed());
    EXPECT_EQ(g_buffer.start_address, 0u);
    EXPECT_EQ(g_buffer.checksum, 0);
}

TEST_F(DataBufferTest, ResizeKeepsContentUpToTheSmallerSize) {
    buffer_resize(512);
    // The pattern wraps in 8 bits but is nonzero at the addresses checked later: 99 gives 693 -
    // 512 = 181, and 50 gives 350 - 256 = 94. Kept bytes therefore differ from fresh zeros.
    for (uint32_t a = 0; a < 512; ++a) ASSERT_TRUE(buffer_put(a, static_cast<uint8_t>(a * 7)));
    buffer_resize(512);   // same size: everything kept
    for (uint32_t a = 0; a < 512; ++a) {
        uint8_t b = 0;
        ASSERT_TRUE(buffer_get(a, b));
        ASSERT_EQ(b, static_cast<uint8_t>(a * 7)) << a;
    }
    buffer_resize(100);
    EXPECT_EQ(g_buffer.end_address, 99u);
    uint8_t b = 0;
    EXPECT_TRUE(buffer_get(99, b));
    EXPECT_EQ(b, static_cast<uint8_t>(99 * 7));
    // Address 100 was valid before the shrink; the bound follows the current size.
    EXPECT_FALSE(buffer_get(100, b));
    buffer_resize(70000);   // past 64 KiB: addresses are 32-bit
    EXPECT_TRUE(buffer_memory_backed());
    EXPECT_TRUE(buffer_get(50, b));
    EXPECT_EQ(b, static_cast<uint8_t>(50 * 7));
    EXPECT_TRUE(buffer_put(69999, 0x5A));
    EXPECT_TRUE(buffer_get(69999, b));
    EXPECT_EQ(b, 0x5A);
    // Cut to 16 bits this address would be 3, which holds 21 from the pattern, so reading 0 also
    // shows that high addresses do not wrap onto low ones.
    EXPECT_TRUE(buffer_get(65536 + 3, b));
    EXPECT_EQ(b, 0);   // new bytes from the far heap are 0x00
}

TEST_F(DataBufferTest, NoFarMemoryMeansFileBacked) {
    // The limit has to be set before the resize, because sizing is what chooses the backing.
    far_set_limit(0);
    buffer_resize(WORDS);
    EXPECT_FALSE(buffer_memory_backed());
    EXPECT_EQ(g_buffer.size, 512u);
    EXPECT_FALSE(std::filesystem::exists(backing()));   // nothing written at sizing
}

TEST_F(DataBufferTest, FailedResizeFreesTheBlockUntilALaterAllocationSucceeds) {
    buffer_resize(WORDS);
    ASSERT_TRUE(buffer_memory_backed());
    ASSERT_TRUE(buffer_put(3, 0x0C));
    // 100 bytes cannot hold the 512 asked for. Even at an unchanged size the resize gives up its
    // present block instead of keeping it.
    far_set_limit(100);
    buffer_resize(WORDS);
    EXPECT_FALSE(buffer_memory_backed());
    buffer_resize(WORDS);   // still too little memory: stays file-backed
    EXPECT_FALSE(buffer_memory_backed());
    far_set_limit(-1);
    buffer_resize(WORDS);
    ASSERT_TRUE(buffer_memory_backed());
    // Starts at neither 0 nor 0x0C, so the 0 expected below must come from the read.
    uint8_t b = 0xEE;
    EXPECT_TRUE(buffer_get(3, b));
    EXPECT_EQ(b, 0);   // a fresh block: the old content is not carried over
}

TEST_F(DataBufferTest, AccessOutsideTheBufferFails) {
    for (bool memory : {true, false}) {
        far_set_limit(memory ? -1 : 0);
        buffer_resize(16);
        ASSERT_EQ(buffer_memory_backed(), memory);
        // The file-backed pass needs an open file before any put or get; the memory-backed pass
        // makes the same calls, so one body serves both.
        ASSERT_TRUE(buffer_open(BufferAccess::rewrite));
        uint8_t b = 0x77;
        EXPECT_TRUE(buffer_put(15, 1)) << memory;
        EXPECT_FALSE(buffer_put(16, 1)) << memory;
        // Adding 1 to this address wraps to 0 in 32 bits, so a bound test written as address + 1
        // <= size would let it through.
        EXPECT_FALSE(buffer_put(0xFFFFFFFFu, 1)) << memory;
        EXPECT_FALSE(buffer_get(16, b)) << memory;
        // As a signed 32-bit number this address is negative and would pass a signed comparison
        // with the size.
        EXPECT_FALSE(buffer_get(0x80000000u, b)) << memory;
        EXPECT_EQ(b, 0x77) << memory;   // a failed get leaves the byte alone
        EXPECT_TRUE(buffer_close());
        if (!memory) {
            // The put at 15 alone stretches the file to 16 bytes; the refused put at 16 must not
            // lengthen it.
            EXPECT_EQ(read_host_file(backing()).size(), 16u);
        }
    }
}

TEST_F(DataBufferTest, FileBackedPositionsAreAddresses) {
    far_set_limit(0);
    buffer_resize(WORDS);
    ASSERT_TRUE(buffer_open(BufferAccess::rewrite));
    EXPECT_TRUE(buffer_put(5, 0x0A));
    EXPECT_TRUE(buffer_put(2, 0x03));
    EXPECT_TRUE(buffer_put(6, 0x0F));
    EXPECT_TRUE(buffer_close());
    // Written out of order, each byte still lands at its own address. The gaps read as 0, and the
    // file ends after the highest address written, 6, giving 7 bytes and not 512.
    EXPECT_EQ(read_host_file(backing()), (std::vector<uint8_t>{0, 0, 3, 0, 0, 0x0A, 0x0F}));

    ASSERT_TRUE(buffer_open(BufferAccess::read));
    uint8_t b = 0;
    EXPECT_TRUE(buffer_get(6, b));
    EXPECT_EQ(b, 0x0F);
    EXPECT_TRUE(buffer_get(2, b));
    EXPECT_EQ(b, 3);
    // Address 7 lies inside the 512-byte buffer, so it is the file's length that makes this read
    // fail.
    EXPECT_FALSE(buffer_get(7, b));   // past the end of the file
    EXPECT_TRUE(buffer_get(5, b));    // and the stream recovers
    EXPECT_EQ(b, 0x0A);
    EXPECT_TRUE(buffer_close());
}

TEST_F(DataBufferTest, RewriteEmptiesAnExistingFileAndReadNeedsOne) {
    far_set_limit(0);
    buffer_resize(WORDS);
    EXPECT_FALSE(buffer_open(BufferAccess::read));
    EXPECT_FALSE(buffer_file_open());
    // Longer than the buffer and filled with 0x11, so any old byte surviving the rewrite would
    // show in the final comparison.
    write_host_file(backing(), std::vector<uint8_t>(600, 0x11));
    ASSERT_TRUE(buffer_open(BufferAccess::rewrite));
    EXPECT_TRUE(buffer_put(0, 0x01));
    EXPECT_TRUE(buffer_close());
    EXPECT_EQ(read_host_file(backing()), std::vector<uint8_t>{0x01});
}

TEST_F(DataBufferTest, MemoryBackedOpenTouchesNoFile) {
    buffer_resize(WORDS);
    EXPECT_TRUE(buffer_open(BufferAccess::read));   // no backing file needed
    EXPECT_FALSE(buffer_file_open());
    EXPECT_TRUE(buffer_close());
    EXPECT_FALSE(std::filesystem::exists(backing()));
}

// Drive C: in a folder that other users share (BPROM_DRIVE_C in /tmp): a backing file that
// another user planted there, a link to a private file of the program's user or a file of
// their own, is never opened to be written, whichever way the buffer opens it; what the link
// leads to is left as it was.
TEST_F(DataBufferTest, ABackingFilePlantedInASharedDriveIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    namespace fs = std::filesystem;
    far_set_limit(0);
    buffer_resize(WORDS);
    fs::permissions(drive_c, fs::perms::all | fs::perms::sticky_bit);
    const fs::path precious = tmp / "precious";
    write_host_file(precious.string(), {1, 2, 3});
    const uint32_t alice = free_uid(0);
    for (bool as_link : {true, false}) {
        SCOPED_TRACE(as_link ? "a link of theirs" : "a file of theirs");
        fs::remove(backing());
        if (as_link) {
            fs::create_symlink(precious, backing());
            ASSERT_EQ(lchown(backing().c_str(), alice, alice), 0);
        } else {
            write_host_file(backing(), {7, 7});
            ASSERT_EQ(chown(backing().c_str(), alice, alice), 0);
            fs::permissions(backing(), fs::perms::all);
        }
        for (BufferAccess mode : {BufferAccess::rewrite, BufferAccess::update, BufferAccess::random}) {
            EXPECT_FALSE(buffer_open(mode));
            EXPECT_FALSE(buffer_file_open());
        }
        EXPECT_EQ(read_host_file(precious.string()), (std::vector<uint8_t>{1, 2, 3}));
        if (!as_link) {
            EXPECT_EQ(read_host_file(backing()), (std::vector<uint8_t>{7, 7}));
        }
    }
}
