// Program, read and verify: panels, prompt keys and the backing-file failure.
#include <filesystem>
#include <string>
#include <vector>

#include "buffer/data_buffer.h"
#include "device/device_library.h"
#include "device/device_ops.h"
#include "platform/console/console.h"
#include "platform/dos/farmem.h"
#include "platform/pc/clock.h"
#include "support/fixture.h"

namespace {
// Drives program, read and verify with scripted keys and checks what the operator would see:
// panel, prompt, progress line, error text, colours and bells. run_op and the OPS table let one
// test body loop over the three operations. run_until_script_ends tells two endings apart: -1 when
// the operation was still waiting for a key as the script ran out, -2 when it returned by itself.
// The screen carries over from one pass of a loop to the next, so the loops call console_reset
// before they run an operation.
enum class Op { program, read, verify };

void run_op(Op op) {
    switch (op) {
    case Op::program: device_program(); break;
    case Op::read: device_read(); break;
    case Op::verify: device_verify(); break;
    }
}

// The texts are compared whole, leading and trailing blanks included, and their lengths give the
// width read from the screen, so a changed blank fails a test too.
struct OpTexts {
    Op op;
    const char* title;
    const char* prompt;
    const char* progress;
};
const OpTexts OPS[] = {
    {Op::program, "   PROGRAM :", "Ready to program (Y/<CR>)? ", "Programming now... "},
    {Op::read, "   READ to buffer :", "Ready to start (Y/Even/Odd/<CR>)? ", "Reading now... "},
    {Op::verify, "   VERIFY with buffer :", "Ready to verify (Y/Even/Odd/<CR>)? ", "Verifying now... "},
};
}  // namespace

class DevicePromptTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        buffer_resize(selected_type().word_count);
    }
    // Takes the progress text on row 14 as proof that a run began. The text stays after the run,
    // so the screen must be reset first or an earlier run would count.
    bool ran(const OpTexts& t) const {
        return screen_text(42, 14, static_cast<int>(std::string(t.progress).size())) == t.progress;
    }
};

TEST_F(DevicePromptTest, PanelAndPrompt) {
    for (const OpTexts& t : OPS) {
        console_reset();
        // No keys are queued, so the operation stops at its first wait and the screen shows the
        // untouched prompt.
        EXPECT_EQ(run_until_script_ends([&] { run_op(t.op); }), -1);
        const int plen = static_cast<int>(std::string(t.prompt).size());
        EXPECT_EQ(screen_text(46, 12, static_cast<int>(std::string(t.title).size())), t.title);
        EXPECT_EQ(screen_attr(46, 12), 0x1F);
        EXPECT_EQ(screen_text(42, 13, plen), t.prompt);
        EXPECT_EQ(screen_attr(42, 13), 0x3F);
        EXPECT_EQ(con_cell(40, 11).ch, 0xDA);
        EXPECT_EQ(con_cell(79, 23).ch, 0xD9);
        // The cursor waits right behind the prompt: program's has 27 characters, so it stands at
        // column 42 + 27 = 69.
        EXPECT_EQ(cursor_col(), 42 + plen);
        EXPECT_EQ(cursor_row(), 13);
    }
}

// Which keys at the prompt start a run, which are ignored, which leave.
TEST_F(DevicePromptTest, PromptKeys) {
    struct Case {
        // Two run flags are needed because E and O start a read or a verify but are ignored by
        // program, whose prompt does not offer them.
        std::vector<int> keys;
        bool program_runs, read_verify_runs;
        bool returns;
    } cases[] = {
        {{'Y'}, true, true, false},
        {{'y'}, true, true, false},
        {{'E'}, false, true, false},
        {{'e'}, false, true, false},
        {{'O'}, false, true, false},
        {{'o'}, false, true, false},
        {{key::EXTENDED, 'Y'}, false, false, false},   // an extended key's scan code is dropped
        {{key::EXTENDED, key::alt('Y')}, false, false, false},
        {{'n', 'x', '1', ' ', key::BACKSPACE, key::TAB}, false, false, false},
        {{key::CR}, false, false, true},
        {{key::LF}, false, false, true},
        {{key::ESC}, false, false, true},
        {{'q', key::ESC}, false, false, true},
    };
    for (const OpTexts& t : OPS) {
        for (const Case& c : cases) {
            console_reset();
            console.clear_script();
            for (int k : c.keys) console.script.push_back(k);
            const int r = run_until_script_ends([&] { run_op(t.op); });
            const bool expect_run = t.op == Op::program ? c.program_runs : c.read_verify_runs;
            EXPECT_EQ(r, c.returns ? -2 : -1) << t.title << " key " << c.keys[0];
            EXPECT_EQ(ran(t), expect_run) << t.title << " key " << c.keys[0];
        }
    }
}

TEST_F(DevicePromptTest, RunEndsBackAtThePromptWithItsLinesKept) {
    for (const OpTexts& t : OPS) {
        console_reset();
        console.keys({'y'});
        EXPECT_EQ(run_until_script_ends([&] { run_op(t.op); }), -1);
        EXPECT_TRUE(ran(t)) << t.title;
        EXPECT_EQ(screen_attr(42, 14), 0x3F) << t.title;   // steady once done
        EXPECT_EQ(cursor_row(), 13) << t.title;            // waiting at the prompt again
    }
}

TEST_F(DevicePromptTest, FileBackedWithoutBackingFileReportsOpenError) {
    far_set_limit(0);
    // SetUp sized the buffer under the old limit; sizing it again under limit 0 is what leaves it
    // file-backed.
    buffer_resize(selected_type().word_count);
    ASSERT_FALSE(buffer_memory_backed());
    // Read is left out because it creates a missing backing file instead of failing.
    for (Op op : {Op::program, Op::verify}) {
        console_reset();
        console.bells = 0;
        console.keys({'y'});   // no key after it: the operation must return by itself
        const uint64_t t0 = clock_now_us();
        EXPECT_EQ(run_until_script_ends([&] { run_op(op); }), -2);
        EXPECT_EQ(screen_text(42, 14, 17), "File open error !");
        EXPECT_EQ(screen_attr(42, 14), 0x4F);
        // The message fills columns 42 to 58, so column 59 shows that the error colour ends with
        // it.
        EXPECT_EQ(screen_attr(59, 14), 0x3F);
        EXPECT_EQ(console.bells, 3);
        EXPECT_GE(clock_now_us() - t0, 1000000u);
        EXPECT_FALSE(std::filesystem::exists(host(BACKING_FILE)));
    }
}

TEST_F(DevicePromptTest, ReadReportsOpenErrorWhenTheBackingFileCannotBeCreated) {
    far_set_limit(0);
    buffer_resize(selected_type().word_count);
    std::filesystem::create_directory(host(BACKING_FILE));   // a folder in its place
    console.keys({'y'});
    EXPECT_EQ(run_until_script_ends([] { device_read(); }), -2);
    EXPECT_EQ(screen_text(42, 14, 17), "File open error !");
    EXPECT_EQ(console.bells, 3);
}

TEST_F(DevicePromptTest, SecondRunClearsTheFirstRunsLines) {
    far_set_limit(0);
    buffer_resize(selected_type().word_count);
    write_host_file(host(BACKING_FILE), std::vector<uint8_t>(4, 0));   // ends early
    console.keys({'y'});
    // Runs once the first y is used up and the operation asks for another key. The first run met a
    // file of 4 bytes and came back to the prompt; with the file removed, the second run fails on
    // opening and returns, hence -2 below.
    console.then([&] {
        EXPECT_EQ(screen_text(42, 15, 14), " BUFFER ENDS !");
        std::filesystem::remove(host(BACKING_FILE));
        console.keys({'y'});
    });
    EXPECT_EQ(run_until_script_ends([] { device_program(); }), -2);
    EXPECT_EQ(screen_text(42, 14, 17), "File open error !");
    // Row 15 is written by the first run only, so blanks here prove that the second run cleared it
    // before it failed.
    EXPECT_EQ(screen_text(42, 15, 14), std::string(14, ' '));
}
