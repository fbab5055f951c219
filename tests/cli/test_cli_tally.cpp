// bprom tally: a tray's summary from logs written here by hand, with every result word (the
// retired "refused" too), retries of a serial, old and new times, a torn line, lines that are
// no JSON or no run, and more than one log; as text and as one JSON object, read by jq.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/cli_json.h"
#include "cli/cli_tally.h"
#include "cli/cli_text.h"
#include "platform/pc/ports.h"
#include "support/run_command.h"
#include "support/special_files.h"

namespace {

const std::string SHA_A(40, 'a'), SHA_B(40, 'b');

// One run's line as the program writes it, with the fields the tally reads.
std::string run_line(const std::string& time, const std::string& command, const std::string& result,
                     const std::string& serial, const std::string& image, const std::string& extra = "") {
    JsonObject o;
    o.add("time", json_string(time));
    if (!serial.empty()) o.add("serial", json_string(serial));
    o.add("station", json_string("bench-2"));
    o.add("command", json_string(command));
    if (image == "a") {
        o.add("file", json_string("a.hex"));
        o.add("file_crc32", json_string("AAAAAAAA"));
        o.add("file_sha1", json_string(SHA_A));
    } else if (image == "b") {
        o.add("file", json_string("b.hex"));
        o.add("file_crc32", json_string("BBBBBBBB"));
        o.add("file_sha1", json_string(SHA_B));
    }
    o.add("result", json_string(result));
    std::string line = o.done();
    if (!extra.empty()) line.insert(line.size() - 1, "," + extra);
    return line + "\n";
}

class CliTally : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Chips 0001 to 0018, one result word each, in the table's order but for 0018.
        const char* words[] = {"ok", "marginal", "differs", "used", "unstable", "line-fault", "empty", "fuse-failed",
                               "no-fuse-blew", "not-4-bit", "does-not-fit", "pulse-too-long", "fault", "in-use",
                               "no-card", "stopped", "error", "line-fault"};
        std::string tray;
        for (int n = 1; n <= 18; ++n) {
            const std::string serial = strprintf("%04d", n);
            // Whole seconds, as earlier versions wrote the time, for every third run.
            const std::string time = n % 3 ? strprintf("2026-12-29T18:00:%02d.%03dZ", n, n * 7) : strprintf("2026-12-29T18:00:%02dZ", n);
            std::string extra;
            if (n == 1) extra = "\"longest_pulse_ms\":4.004";
            if (n == 12) extra = "\"stressed\":true,\"longest_pulse_ms\":10.2";
            tray += run_line(time, "program", words[n - 1], serial, "a", extra);
        }
        tray += "{\"time\":\"2026-12-29T18:";   // line 19: torn, then a line end as the next writer adds it
        tray += "\n" + run_line("2026-12-29T18:01:00.000Z", "program", "ok", "0006", "a");   // 0006 reseated
        tray += "not json\n";                                                                  // line 21
        tray += run_line("2024-05-01T12:34:56Z", "program", "refused", "", "a");               // an earlier version's
        tray += "{\"note\":\"hand-written\"}\n";                                                // line 23
        tray += run_line("2026-12-29T18:02:00.000Z", "blank", "not-blank", "0001", "");
        put("tray.log", tray);
        put("more.log", run_line("2026-12-30T08:00:00.999Z", "program", "ok", "", "b"));
    }
};

}  // namespace

TEST_F(CliTally, ATrayAsText) {
    ports().clear();
    const CliResult r = cli({"tally", "tray.log", "more.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "logs:          tray.log (24 lines), more.log (1 line)\n"
              "runs:          22; 3 lines are not a run\n"
              "from:          2024-05-01T12:34:56Z\n"
              "to:            2026-12-30T08:00:00.999Z\n"
              "longest pulse: 10.2 ms (0012)\n"
              "\n"
              "program a.hex\n"
              "  image:         CRC-32 AAAAAAAA, SHA-1 " + SHA_A + "\n"
              "  runs:          20, 19 chips\n"
              "  results:       2 ok, 1 marginal, 1 differs, 1 used, 1 unstable, 1 line-fault, 1 empty, "
              "1 fuse-failed, 1 no-fuse-blew, 1 not-4-bit, 1 does-not-fit, 1 pulse-too-long, 1 fault, 1 in-use, "
              "1 no-card, 1 stopped, 1 error, 1 refused\n"
              "  yield:         3 of 19 chips (15.8%)\n"
              "  stressed:      1 chip\n"
              "  longest pulse: 10.2 ms (0012)\n"
              "\n"
              "blank\n"
              "  runs:          1, 1 chip\n"
              "  results:       1 not-blank\n"
              "  yield:         0 of 1 chip (0.0%)\n"
              "\n"
              "program b.hex\n"
              "  image:         CRC-32 BBBBBBBB, SHA-1 " + SHA_B + "\n"
              "  runs:          1, 1 chip\n"
              "  results:       1 ok\n"
              "  yield:         1 of 1 chip (100.0%)\n");
    EXPECT_EQ(r.err,
              "bprom: tray.log:19: not valid JSON (at byte 24: the text ends inside a string); left out\n"
              "bprom: tray.log:21: not valid JSON (at byte 1: not a JSON value); left out\n"
              "bprom: tray.log:23: no command and result: not a run; left out\n");
    EXPECT_TRUE(ports().accesses().empty());
}

TEST_F(CliTally, ATrayAsOneJsonObject) {
    const CliResult r = cli({"tally", "--json", "tray.log", "more.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    put("tally.json", r.out);
    const CommandResult q = run_command(
        "jq -c '[.logs, .lines, .runs, .not_runs, .first_time, .last_time, .longest_pulse_ms, .longest_pulse_at, "
        "(.groups | length), (.groups[0] | del(.results)), .groups[0].results, .groups[1], .groups[2].yield]' " +
        shell_quote((work / "tally.json").string()) + " 2>&1");
    ASSERT_EQ(q.code, 0) << q.out;
    EXPECT_EQ(q.out,
              "[[{\"log\":\"tray.log\",\"lines\":24},{\"log\":\"more.log\",\"lines\":1}],25,22,"
              "{\"count\":3,\"first\":[{\"log\":\"tray.log\",\"line\":19,\"why\":\"not valid JSON (at byte 24: the text ends inside a string)\"},"
              "{\"log\":\"tray.log\",\"line\":21,\"why\":\"not valid JSON (at byte 1: not a JSON value)\"},"
              "{\"log\":\"tray.log\",\"line\":23,\"why\":\"no command and result: not a run\"}]},"
              "\"2024-05-01T12:34:56Z\",\"2026-12-30T08:00:00.999Z\",10.2,\"0012\",3,"
              "{\"command\":\"program\",\"file\":\"a.hex\",\"file_crc32\":\"AAAAAAAA\",\"file_sha1\":\"" + SHA_A + "\","
              "\"runs\":20,\"chips\":19,\"good\":3,\"yield\":0.158,\"stressed\":1,\"longest_pulse_ms\":10.2,\"longest_pulse_at\":\"0012\"},"
              "{\"ok\":2,\"marginal\":1,\"differs\":1,\"used\":1,\"unstable\":1,\"line-fault\":1,\"empty\":1,\"fuse-failed\":1,"
              "\"no-fuse-blew\":1,\"not-4-bit\":1,\"does-not-fit\":1,\"pulse-too-long\":1,\"fault\":1,\"in-use\":1,"
              "\"no-card\":1,\"stopped\":1,\"error\":1,\"refused\":1},"
              "{\"command\":\"blank\",\"runs\":1,\"chips\":1,\"results\":{\"not-blank\":1},\"good\":0,\"yield\":0,\"stressed\":0},"
              "1]\n");
}

// A log that cannot be read is said and is exit 2, and the others are summed up all the same;
// standard input is a log too; lines past the bound or past the first 16 bad ones are counted.
TEST_F(CliTally, LogsThatCannotBeReadAndLinesPastTheBounds) {
    const CliResult missing = cli({"tally", "missing.log", "more.log"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "bprom: missing.log: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.out.substr(0, missing.out.find('\n') + 1), "logs:          more.log (1 line)\n");
    const CliResult none = cli({"tally", "missing.log"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");

    const CliResult in = cli({"tally", "-"}, get("more.log"));
    EXPECT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(in.out.substr(0, in.out.find('\n') + 1), "logs:          (standard input) (1 line)\n");

    std::string bad;
    for (int n = 0; n < 20; ++n) bad += "{\n";
    bad += std::string(JSON_MAX_TEXT + 1, ' ') + "\n" + get("more.log");
    put("bad.log", bad);
    const CliResult r = cli({"tally", "bad.log"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("runs:          1; 21 lines are not a run\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bprom: bad.log:16: not valid JSON"), std::string::npos);
    EXPECT_EQ(r.err.find("bprom: bad.log:17:"), std::string::npos);
    EXPECT_NE(r.err.find("bprom: and 5 more lines that are not a run; left out\n"), std::string::npos) << r.err;

    const CliResult usage = cli({"tally"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n') + 1), "bprom: tally: LOG is missing\n");
    EXPECT_EQ(cli({"tally", "--log=x.log", "more.log"}).code, 2);
    EXPECT_EQ(cli({"blank", "--json"}).code, 2);
}

// A termination signal while a log is read (here a FIFO that a station still writes to) ends
// the tally as the signal does, whether it broke off a read or came between two: no summary of
// what was read so far, no "cannot read".
TEST_F(CliTally, ASignalWhileALogIsReadEndsTheTally) {
    ASSERT_TRUE(make_fifo(work / "live.log"));
    std::thread writer([&] {
        std::ofstream out(work / "live.log");
        out << run_line("2026-12-29T18:00:00.000Z", "program", "ok", "0001", "a") << std::flush;
        ::kill(::getpid(), SIGTERM);   // noted by the program's handler
        out << run_line("2026-12-29T18:00:01.000Z", "program", "ok", "0002", "a");
    });
    const CliResult r = cli({"tally", "live.log"});
    writer.join();
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bprom: stopped by SIGTERM\n");
}

// A log is anyone's file: what the text form shows of it reaches the terminal without the
// controls its strings hold, raw or as JSON escapes (ESC, CR, BEL, a C1 CSI, a tab or line
// end), each run of them one blank; the JSON form gives every string back as it was.
TEST_F(CliTally, TextFromTheLogsReachesTheTerminalWithoutItsControls) {
    const std::string line =
        "{\"time\":\"2026-12-29T18:00:00.000Z\",\"serial\":\"\\u001b]0;title\\u0007\",\"command\":\"pro\\u001b[2Jgram\","
        "\"file\":\"a\\u001b[2Jb\\r.hex\",\"file_crc32\":\"\\u009b31m\",\"file_sha1\":\"\\t1\\n2\","
        "\"result\":\"ok\\r\\u001b[31mFAKE\",\"longest_pulse_ms\":4}\n";
    put("escapes.log", line);
    const CliResult r = cli({"tally", "escapes.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "logs:          escapes.log (1 line)\n"
              "runs:          1\n"
              "from:          2026-12-29T18:00:00.000Z\n"
              "to:            2026-12-29T18:00:00.000Z\n"
              "longest pulse: 4 ms (]0;title)\n"
              "\n"
              "pro [2Jgram a [2Jb .hex\n"
              "  image:         CRC-32 31m, SHA-1 1 2\n"
              "  runs:          1, 1 chip\n"
              "  results:       1 ok [31mFAKE\n"
              "  yield:         0 of 1 chip (0.0%)\n"
              "  longest pulse: 4 ms (]0;title)\n");

    const CliResult json = cli({"tally", "--json", "escapes.log"});
    EXPECT_EQ(json.code, 0) << json.err;
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(json.out.substr(0, json.out.size() - 1), v, error)) << error;
    ASSERT_EQ(v.member("groups")->items.size(), 1u);
    const JsonValue& g = v.member("groups")->items[0];
    EXPECT_EQ(*g.member_string("command"), "pro\x1b[2Jgram");
    EXPECT_EQ(*g.member_string("file"), "a\x1b[2Jb\r.hex");
    EXPECT_EQ(*g.member_string("file_sha1"), "\t1\n2");
    EXPECT_EQ(*g.member_string("longest_pulse_at"), "\x1b]0;title\x07");
    EXPECT_NE(g.member("results")->member("ok\r\x1b[31mFAKE"), nullptr);
}

// Result words that differ only after a NUL (\u0000) are two words, in the JSON form too.
TEST_F(CliTally, ResultWordsThatDifferAfterANulAreTwo) {
    put("nul.log", "{\"command\":\"blank\",\"result\":\"x\\u0000a\"}\n{\"command\":\"blank\",\"result\":\"x\\u0000b\"}\n");
    const CliResult r = cli({"tally", "--json", "nul.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(r.out.substr(0, r.out.size() - 1), v, error)) << error << "\n" << r.out;
    const JsonValue* results = v.member("groups")->items[0].member("results");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->members.size(), 2u);
}

// The filter of every text from a file that the command line shows: white space and controls
// (C0, DEL, C1) one blank a run, none at either end; every other character as it is, a lone
// lead byte too, which takes nothing after it with it.
TEST(CliText, OneLineDropsEveryControlAndKeepsTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"  two\t\twords \r\n", "two words"},
        {"\x1b[31mred\x07", "[31mred"},
        {"csi\xC2\x9Bx", "csi x"},
        {"c1\xC2\x80\xC2\x9F", "c1"},
        {"del\x7Fx", "del x"},
        {"nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"},
        {"lone\xC2" "A", "lone\xC2" "A"},
        {"end\xC2", "end\xC2"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.in;
}
