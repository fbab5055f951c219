// The command monitor through its prompt: a table of command lines and the rows they print,
// the bounds of every block command, and the same results memory-backed and file-backed.
#include <cstdlib>
#include <fstream>

#include "card/card_lock.h"
#include "edit/monitor.h"
#include "edit_fixture.h"
#include "platform/console/console.h"
#include "platform/dos/interpreter.h"
#include "platform/process/lock_file.h"

namespace {
struct Step {
    std::string line;                    // typed at the prompt, Enter added
    std::vector<std::string> rows;       // what it prints, rows with trailing blanks cut; "..." ends a prefix
};

const std::vector<std::string> SUMMARY_ROWS = {
    "            EDITING COMMAND SUMMARY",
    "D [start],[end]         <RETURN> : DUMP",
    "E start                 <RETURN> : EDIT",
    "M start,end,destination <RETURN> : MOVE BLOCK",
    "F start,end,data        <RETURN> : FILL BLOCK",
    "P start,end             <RETURN> : PRINT BLOCK",
    "C start,end             <RETURN> : CHECK SUM",
    "S start,end,ASCII data  <RETURN> : ASCII SEARCH MAX. 15 characters",
    "B start,end,BINARY data <RETURN> : BINARY SEARCH MAX. 7 BYTEs",
    ". filename [args]*      <RETURN> : SHELL",
    "?                       <RETURN> : HELP",
    "Q                       <RETURN> : QUIT",
    "=========================================",
};

// A dump: the header, the empty row, one row per line offset (checked by its offset), the
// empty row that the next prompt leaves.
std::vector<std::string> dump_rows(std::initializer_list<unsigned> offsets) {
    std::vector<std::string> rows = {"Press <ESC> to terminate display", ""};
    for (unsigned o : offsets) {
        char s[16];
        std::snprintf(s, sizeof s, "%05X  ...", o);
        rows.push_back(s);
    }
    rows.push_back("");
    return rows;
}

// What a command that prints nothing leaves: its own line end, then the prompt's.
const std::vector<std::string> SILENT = {""};

bool row_matches(const std::string& got, const std::string& want) {
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0)
        return got.compare(0, want.size() - 3, want, 0, want.size() - 3) == 0;
    return got == want;
}
}  // namespace

class MonitorTest : public EditBackingTest {
protected:
    // The standard buffer: 0x200 bytes, zero but for a few marks the commands look for.
    std::vector<uint8_t> marked() const {
        std::vector<uint8_t> b(0x200, 0);
        b[0] = 0x3C;
        auto put = [&](unsigned at, const char* s) {
            for (; *s; ++s) b[at++] = static_cast<uint8_t>(*s);
        };
        put(0x20, "ABC");
        put(0x40, "abc");
        put(0x60, "aBc");
        put(0x1FE, "AB");
        return b;
    }

    // Rows printed by the last command: between the row holding "==" and the line as typed
    // and the row of the prompt where the cursor now stands.
    std::vector<std::string> output_of(const std::string& line) {
        const int prompt = cursor_row();
        int typed = prompt - 1;
        std::string want = "==" + line;
        want.erase(want.find_last_not_of(' ') + 1);
        while (typed >= 1 && trimmed_row(typed) != want) --typed;
        EXPECT_GE(typed, 1) << "command row of '" << line << "' not found";
        EXPECT_EQ(trimmed_row(prompt), "==");
        std::vector<std::string> rows;
        for (int r = typed + 1; r < prompt; ++r) rows.push_back(trimmed_row(r));
        return rows;
    }

    // Types each line at its own prompt (the dump looks for waiting keys, so a line is typed
    // only when the prompt asks for it) and checks what each prints.
    void run_steps(const std::vector<Step>& steps) {
        size_t next = 0;
        std::function<void()> type_next = [&] {
            if (next > 0) {
                const Step& done = steps[next - 1];
                const auto got = output_of(done.line);
                bool same = got.size() == done.rows.size();
                for (size_t i = 0; same && i < got.size(); ++i) same = row_matches(got[i], done.rows[i]);
                EXPECT_TRUE(same) << "after '" << done.line << "':\n" << ::testing::PrintToString(got);
            }
            if (next < steps.size()) {
                console.text(steps[next++].line + "\r");
                console.then(type_next);
            }
        };
        console.then(type_next);
        EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
    }
};

TEST_P(MonitorTest, EntryPrintsTheSummaryAndPrompts) {
    make_buffer(backing, marked());
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
    EXPECT_EQ(trimmed_row(1), "");
    for (size_t i = 0; i < SUMMARY_ROWS.size(); ++i) EXPECT_EQ(trimmed_row(2 + static_cast<int>(i)), SUMMARY_ROWS[i]);
    EXPECT_EQ(trimmed_row(15), "");
    EXPECT_EQ(trimmed_row(16), "==");
    EXPECT_EQ(cursor_col(), 3);
    EXPECT_EQ(cursor_row(), 16);
    EXPECT_EQ(screen_attr(1, 1), 0x3F);
    EXPECT_EQ(screen_attr(80, 25), 0x3F);
    EXPECT_EQ(buffer_file_open(), backing == Backing::file);   // held open from entry on
}

TEST_P(MonitorTest, CommandTable) {
    make_buffer(backing, marked());
    std::vector<std::string> summary_again = {""};
    summary_again.insert(summary_again.end(), SUMMARY_ROWS.begin(), SUMMARY_ROWS.end());
    summary_again.push_back("");
    run_steps({
        {"D", dump_rows({0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70})},
        {"D", dump_rows({0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0})},
        {"d 123", dump_rows({0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x180, 0x190})},
        {"D100,105", dump_rows({0x100})},
        {"D ,1F0", dump_rows({0x1F0})},
        {"D 200,100", dump_rows({})},
        {"D 0,F", {"Press <ESC> to terminate display", "",
                   "00000  3C 00 00 00 00 00 00 00 --00 00 00 00 00 00 00 00 <...............", ""}},
        {"C 0,0", {"003C"}},
        {"C 10,0", {"0000"}},
        {"C 0,1FF", {"03B1"}},   // 3C + 41+42+43 + 61+62+63 + 61+42+63 + 41+42
        {"s 0,1ff,abc", {"00000-001FF: 'abc'", "00020", "00040", "00060", ""}},
        {"S 0,1FF,%s", {"00000-001FF: '%s'", ""}},
        {"S 0,1FF", SILENT},
        {"B 0,1FF,41,42", {"00000-001FF: 41 42", "00020", "001FE", ""}},
        {"B 0,1FF,3C", {"00000-001FF: 3C", "00000", ""}},
        {"B 0,1FF", SILENT},
        {"B 0,1FF,41,zz", SILENT},
        {"x", SILENT},
        {" D", SILENT},
        {"?", summary_again},       // printed before the next prompt, below what is there
        {"C 0,0", {"003C"}},        // and only once
    });
}

TEST_P(MonitorTest, FillMoveAndTheirMissingValues) {
    make_buffer(backing, marked());
    run_steps({
        {"F 105,10A,AA", SILENT},
        {"F 100,1FF", SILENT},
        {"M 0,F,180", SILENT},
        {"M 20,2F", SILENT},
        {"F 10,0,55", SILENT},
        {"M 40,30,0", SILENT},
    });
    std::vector<uint8_t> want = marked();
    std::fill(want.begin() + 0x100, want.begin() + 0x10B, 0xAA);
    std::copy(want.begin(), want.begin() + 0x10, want.begin() + 0x180);
    EXPECT_EQ(buffer_now(), want);
    EXPECT_EQ(g_buffer.checksum, 0);   // no command touches the buffer checksum
}

TEST_P(MonitorTest, MonitorStateOutlivesTheVisit) {
    make_buffer(backing, marked());
    run_steps({{"D 100", dump_rows({0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170})},
               {"D 200,100", dump_rows({})}});
    EXPECT_EQ(g_monitor.start, 0x200u);
    EXPECT_EQ(g_monitor.end, 0x100u);
    g_monitor.start = 0x40;
    run_steps({{"C", {"022C"}}});   // 0x40..0xBF: a b c a B c
    EXPECT_EQ(g_monitor.start, 0x40u);
    EXPECT_EQ(g_monitor.end, 0xBFu);
}

TEST_P(MonitorTest, RangesPastTheBufferEndAtItsLastByte) {
    std::vector<uint8_t> start(0x200);
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i * 7 + 1);
    start[0x1FE] = 0x41;
    start[0x1FF] = 0x42;
    make_buffer(backing, start);
    unsigned tail_sum = 0;
    for (size_t i = 0x1F0; i < 0x200; ++i) tail_sum += start[i];
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04X", tail_sum);
    run_steps({
        {"D 1F0,2FF", dump_rows({0x1F0})},
        {"D", dump_rows({})},
        {"C 1F0,FFFFF", {tail}},        // only 0x1F0..0x1FF count
        {"B 1F0,FFFFF,41,42", {"001F0-FFFFF: 41 42", "001FE", ""}},
        {"S 1F0,FFFFF,ab", {"001F0-FFFFF: 'ab'", "001FE", ""}},
        {"S 1F0,1FE,ab", {"001F0-001FE: 'ab'", ""}},   // a match must lie wholly in the range
        {"C 200,300", {"0000"}},
        {"F 1F0,FFFFF,55", SILENT},
        {"F 200,2FF,66", SILENT},
        {"M 0,7,1FC", SILENT},                 // only four bytes fit at the destination
        {"M 100,10F,200", SILENT},             // nothing fits
        {"M 1F0,2FF,40", SILENT},              // only the source's part in the buffer is copied
    });
    std::vector<uint8_t> want = start;
    // F 1F0: 0x1F0..0x1FF, then M 0,7,1FC: 0x1FC..0x1FF from 0..3, then M 1F0: 16 bytes to 0x40.
    std::fill(want.begin() + 0x1F0, want.end(), 0x55);
    std::copy(start.begin(), start.begin() + 4, want.begin() + 0x1FC);
    std::copy(want.begin() + 0x1F0, want.end(), want.begin() + 0x40);
    const std::vector<uint8_t> got = buffer_now();
    EXPECT_EQ(got.size(), 0x200u);    // a file-backed buffer's file does not grow
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << std::hex << i;
}

TEST_P(MonitorTest, OverlappingMovesCopyTheSourcesOldBytes) {
    std::vector<uint8_t> start(0x200);
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* line;
        unsigned from, to, dest;
    } cases[] = {
        {"M 0,1F,8", 0x00, 0x1F, 0x08},     // destination above the source
        {"M 10,3F,3", 0x10, 0x3F, 0x03},    // destination below the source
        {"M 100,17F,140", 0x100, 0x17F, 0x140},
        {"M 40,4F,40", 0x40, 0x4F, 0x40},   // onto itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        make_buffer(backing, start);
        run_steps({{c.line, SILENT}});
        std::vector<uint8_t> want = start;
        std::copy(start.begin() + c.from, start.begin() + c.to + 1, want.begin() + c.dest);
        EXPECT_EQ(buffer_now(), want);
        console.on_empty.clear();
        console.clear_script();
    }
}

TEST_P(MonitorTest, ByteSearchTakesSixteenBytesAndIgnoresTheRest) {
    std::vector<uint8_t> b(0x200, 0);
    for (int i = 0; i < 16; ++i) b[0x80 + i] = static_cast<uint8_t>(0xF0 + i);
    make_buffer(backing, b);
    const std::string sixteen = "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF";
    run_steps({
        {"B 0,1FF,F0,F1,F2,F3,F4,F5,F6,F7,F8,F9,FA,FB,FC,FD,FE,FF,01,zz", {"00000-001FF: " + sixteen, "00080", ""}},
        {"B 0,1FF,1F0,0x1F1", {"00000-001FF: F0 F1", "00080", ""}},   // low 8 bits
    });
}

TEST_P(MonitorTest, EditFromThePromptAndBack) {
    make_buffer(backing, marked());
    g_monitor.start = 0x180;
    console.text("E\r");
    console.then([&] {
        EXPECT_EQ(screen_text(1, 1, 5), "00000");   // E alone opens at 0 whatever the start was
        console.keys({key::ESC});
    });
    console.then([&] {
        // Esc left the cursor on the emptied bottom row; the prompt scrolled by one row.
        EXPECT_EQ(cursor_row(), 25);
        EXPECT_EQ(trimmed_row(25), "==");
        EXPECT_EQ(screen_text(1, 23, 5), "00170");
        EXPECT_EQ(trimmed_row(24), "");
        console.text("E 1F\r");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(1, 1, 5), "00010");
        console.text("5a");
        console.keys({key::ESC});
    });
    console.then([&] { console.text("D\r"); });
    console.then([&] {
        EXPECT_EQ(g_monitor.start, 0x90u);
        EXPECT_EQ(screen_text(1, 24 - 8, 10), "00010  5A ");
        console.text("q\r");
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    std::vector<uint8_t> want = marked();
    want[0x10] = 0x5A;
    EXPECT_EQ(buffer_now(), want);   // file-backed: the edit is in C:\BUFF.TMP
}

TEST_P(MonitorTest, QuitClosesTheBackingFileAndReturns) {
    make_buffer(backing, marked());
    console.text("F 0,F,77\r");
    console.then([&] { console.text("q\r"); });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_FALSE(buffer_file_open());
    EXPECT_EQ(buffer_now()[0xF], 0x77);
}

TEST_P(MonitorTest, EscAndTabAtThePromptGiveAnEmptyLine) {
    make_buffer(backing, marked());
    console.text("D 100");
    console.keys({key::ESC});
    console.then([&] {
        EXPECT_EQ(trimmed_row(cursor_row()), "==");
        console.text("C 0,0");
        console.keys({key::TAB});
    });
    console.then([&] {
        EXPECT_EQ(trimmed_row(cursor_row()), "==");
        EXPECT_EQ(g_monitor.start, 0u);   // neither line ran
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
}

TEST_P(MonitorTest, DotRunsTheRestOfTheLineThroughTheInterpreter) {
    make_buffer(backing, marked());
    // A small interpreter that hands its arguments to the shell.
    const std::string script = (tmp / "comspec.sh").string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec /bin/sh \"$@\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    interpreter_set_program(script);
    const std::string marker = (tmp / "marker").string();
    console.text(". echo ran>" + marker + "\r");
    console.then([&] {
        EXPECT_EQ(read_host_file(marker), (std::vector<uint8_t>{'r', 'a', 'n', '\n'}));
        EXPECT_EQ(trimmed_row(cursor_row()), "==");
        EXPECT_EQ(trimmed_row(2), SUMMARY_ROWS[0]);   // nothing redrawn, nothing cleared
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
}

// What the command prints stays on the monitor's screen, below its line, and the prompt
// follows it, as on a console the command shares with the program.
TEST_P(MonitorTest, DotCommandOutputStaysOnTheScreen) {
    make_buffer(backing, marked());
    interpreter_set_program("/bin/sh");
    console.text(". echo first; echo second >&2\r");
    console.then([&] {
        const int row = cursor_row();
        // The prompt's own line break leaves one empty row after the output, as after a dump.
        EXPECT_EQ(trimmed_row(row), "==");
        EXPECT_EQ(trimmed_row(row - 1), "");
        EXPECT_EQ(trimmed_row(row - 2), "second");
        EXPECT_EQ(trimmed_row(row - 3), "first");
        EXPECT_EQ(trimmed_row(row - 4), "==. echo first; echo second >&2");
        EXPECT_EQ(screen_attr(1, row - 3), 0x3F);
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
}

// A "." command may be a bprom of its own: the card is free for it, and the monitor's again
// (read afresh) once it ends. flock(1) of util-linux stands in for the other program.
TEST_P(MonitorTest, DotCommandHasTheCardToItself) {
    if (std::system("command -v flock >/dev/null") != 0) GTEST_SKIP() << "flock(1) is not installed";
    make_buffer(backing, marked());
    interpreter_set_program("/bin/sh");
    const auto folder = tmp / "locks";
    std::filesystem::create_directory(folder);
    int takes = 0;
    CardLockSetup setup;
    setup.folder = folder.string();
    setup.file_name = "bprom-sim-1-2.lock";
    setup.card_name = "the simulated card of chip file a.chip";
    setup.taken = [&](std::string&) { return ++takes > 0; };
    card_lock_setup(setup);
    std::string refusal;
    ASSERT_TRUE(card_lock_take(refusal));
    const std::string lock = (folder / "bprom-sim-1-2.lock").string();
    console.text(". flock -n " + lock + " echo card-free || echo card-held\r");
    console.then([&] {
        EXPECT_EQ(trimmed_row(cursor_row() - 2), "card-free");
        EXPECT_EQ(takes, 2);
        LockFile other;
        EXPECT_EQ(lock_file_take(lock, other).status, LockStatus::busy) << "the monitor's again";
    });
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -1);
}

INSTANTIATE_TEST_SUITE_P(Backing, MonitorTest, ::testing::Values(Backing::memory, Backing::file), backing_name);

class MonitorEntryTest : public EditFixture {};

TEST_F(MonitorEntryTest, FileBackedWithoutBackingFileReturnsAtOnce) {
    backing = Backing::file;
    make_buffer_without_backing_file(0x200);
    con_textattr(0x07);
    con_clrscr();
    console.text("D\r");
    EXPECT_EQ(run_until_script_ends([] { command_monitor(); }), -2);
    EXPECT_EQ(console.keys_left(), 2u);
    EXPECT_EQ(screen_attr(1, 1), 0x07);   // nothing drawn
    EXPECT_FALSE(std::filesystem::exists(backing_host()));   // and nothing created
}

