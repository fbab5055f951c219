// The production log: one JSON object a command run, on one line, parsed here by jq, a JSON
// parser apart from the program. Each result word, the fields that apply and those left out,
// the digests as tools apart from the program compute them, names that are no valid UTF-8,
// and a log that cannot be opened refused before the card is touched.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "card/card_lock.h"
#include "cli/cli.h"
#include "device/device_library.h"
#include "cli/cli_fixture.h"
#include "cli/cli_log.h"
#include "cli/cli_text.h"
#include "platform/pc/ports.h"
#include "platform/process/lock_file.h"
#include "platform/process/signals.h"
#include "support/file_content.h"
#include "support/run_command.h"
#include "support/special_files.h"

namespace {

using Fields = std::map<std::string, std::string>;   // name -> the value as JSON text

// Each line of the log as jq reads it; a line jq cannot parse fails the test.
std::vector<Fields> parse_log(const std::filesystem::path& log) {
    const CommandResult r = run_command(
        "jq -r 'to_entries | map(.key + \"\\t\" + (.value | tojson)) | join(\"\\n\") + \"\\n--\"' " +
        shell_quote(log.string()) + " 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<Fields> lines(1);
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line == "--") {
            lines.emplace_back();
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) lines.back()[line.substr(0, tab)] = line.substr(tab + 1);
    }
    lines.pop_back();
    return lines;
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::set<std::string> names_of(const Fields& f) {
    std::set<std::string> names;
    for (const auto& [name, value] : f) names.insert(name);
    return names;
}

class CliLog : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        image = ramp_image();
        put("image.bin", binary(image));
        log = tmp / "tray.log";
    }
    // The run's line, the only one the log gained.
    Fields run_logged(const std::vector<std::string>& args, int& code) {
        const size_t before = std::filesystem::exists(log) ? parse_log(log).size() : 0;
        std::vector<std::string> with_log = args;
        with_log.push_back("--log=" + log.string());
        code = cli(with_log).code;
        signals_reset();
        const std::vector<Fields> lines = parse_log(log);
        EXPECT_EQ(lines.size(), before + 1);
        return lines.empty() ? Fields{} : lines.back();
    }
    std::vector<uint8_t> image;
    std::filesystem::path log;
};

const std::set<std::string> ALWAYS = {"time", "station", "device", "command", "exit", "result", "seconds"};
std::set<std::string> with(std::set<std::string> names) {
    names.insert(ALWAYS.begin(), ALWAYS.end());
    return names;
}
const std::set<std::string> FILE_DIGESTS = {"file", "file_crc32", "file_sha1"};
const std::set<std::string> CHIP_DIGESTS = {"chip_crc32", "chip_sha1"};
std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

// Every result word, each with the fields that apply to its run and no other.
TEST_F(CliLog, EachResultWordWithTheFieldsThatApply) {
    const auto lock_dir = tmp / "locks";
    std::filesystem::create_directory(lock_dir);
    LockFile other;
    std::vector<uint8_t> eight_bit(512);
    for (int a = 0; a < 512; ++a) eight_bit[a] = static_cast<uint8_t>(a * 37);
    put("eight.bin", binary(eight_bit));
    std::vector<uint8_t> one_fuse(512, 0);
    one_fuse[0] = 0x1;
    put("one.bin", binary(one_fuse));
    const auto blank_chip = [&] { set_chip(std::vector<uint8_t>(512, 0)); };
    const auto varied_chip = [&] { set_chip(varied_image(3)); };
    const auto empty_socket = [&] { set_chip(std::vector<uint8_t>(512, 0xF)); };
    const std::set<std::string> PROGRAMMED = {"fuses_blown", "pulses", "longest_pulse_ms"};
    const std::set<std::string> FAILED = {"failed"};
    const std::set<std::string> DIAGNOSED = {"diagnoses"};

    ActAt raise_int(40, false, [] { std::raise(SIGINT); });
    ActAt report_fault(40, false, [] { port_bus_report_fault("fault: device stressed: as a test"); });
    const struct {
        const char* result;
        std::function<void()> before;
        std::vector<std::string> args;
        int code;
        std::set<std::string> fields;
        PortLogSink* sink = nullptr;
        const char* margins = nullptr;
    } cases[] = {
        {"ok", blank_chip, {"program", "image.bin"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + PROGRAMMED + std::set<std::string>{"margins"}), nullptr, "[4.5,5.5]"},
        {"ok", nullptr, {"verify", "--margins", "image.bin"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + std::set<std::string>{"margins"}), nullptr, "[5,4.5,5.5]"},
        {"ok", varied_chip, {"read", "dump.hex"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + std::set<std::string>{"unstable_words"})},
        // The ramp repeats after 256 words: A8's halves read the same, a warning.
        {"ok", [&] { set_chip(image); }, {"read", "dump.hex"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"ok", blank_chip, {"blank"}, 0, with(CHIP_DIGESTS)},
        {"ok", nullptr, {"program", "--dry-run", "--no-verify", "image.bin"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + std::set<std::string>{"fuses_blown", "pulses"})},
        {"marginal", [&] { blank_chip(); plant("weak=001.2@4.5"); }, {"program", "image.bin"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + PROGRAMMED + std::set<std::string>{"margins", "marginal"})},
        {"differs", [&] { plant(""); blank_chip(); }, {"verify", "image.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + std::set<std::string>{"margins"}), nullptr, "[5]"},
        {"line-fault", [&] { set_chip(image); plant("stuck=A6@0"); }, {"verify", "image.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + DIAGNOSED + std::set<std::string>{"margins"})},
        {"not-blank", [&] { plant(""); varied_chip(); }, {"blank"}, 1, with(CHIP_DIGESTS + FAILED)},
        {"empty", empty_socket, {"blank"}, 1, with(CHIP_DIGESTS + FAILED + DIAGNOSED)},
        {"empty", empty_socket, {"read", "dump.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"ok", empty_socket, {"read", "--empty-ok", "dump.bin"}, 0, with(FILE_DIGESTS + CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"empty", empty_socket, {"program", "one.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + DIAGNOSED + std::set<std::string>{"fuses_blown", "pulses"})},
        {"used", [&] { set_chip(std::vector<uint8_t>(512, 0x2)); }, {"program", "one.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + std::set<std::string>{"fuses_blown", "pulses"})},
        {"not-4-bit", blank_chip, {"program", "eight.bin"}, 2, with(FILE_DIGESTS + std::set<std::string>{"fuses_blown", "pulses"})},
        {"fuse-failed", [&] { std::vector<uint8_t> chip(512, 0); chip[0] = 0x10; set_chip(chip); }, {"program", "--no-verify", "one.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + PROGRAMMED + FAILED)},
        {"unstable", [&] { set_chip(image); plant("flaky=D1@20"); }, {"read", "dump.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        // Words that looked used change when read again: unstable, on one line a line fault.
        {"unstable", [&] { plant(""); blank_chip(); plant("flaky=D2@2,flaky=D3@2"); }, {"program", "one.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + std::set<std::string>{"fuses_blown", "pulses", "unstable_words"})},
        {"line-fault", [&] { plant(""); blank_chip(); plant("flaky=D2@5"); }, {"program", "image.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + DIAGNOSED + std::set<std::string>{"fuses_blown", "pulses", "unstable_words"})},
        {"no-fuse-blew", [&] { plant(""); blank_chip(); plant("stuck=D1@0"); }, {"program", "image.bin"}, 1, with(FILE_DIGESTS + CHIP_DIGESTS + FAILED + PROGRAMMED)},
        // The ramp repeats after 256 words: A8's halves read the same, a warning.
        {"ok", [&] { plant(""); set_chip(image); }, {"map"}, 0, with(CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"unstable", [&] { set_chip(image); plant("weak=001.2@4.5"); }, {"map", "--margins"}, 1, with(CHIP_DIGESTS + FAILED + DIAGNOSED + std::set<std::string>{"unstable_words", "margins"}), nullptr, "[4.5,5.5]"},
        {"empty", empty_socket, {"map"}, 1, with(CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"ok", empty_socket, {"map", "--empty-ok"}, 0, with(CHIP_DIGESTS + DIAGNOSED + std::set<std::string>{"unstable_words"})},
        {"pulse-too-long", [&] { plant(""); blank_chip(); plant("late=2@7"); }, {"program", "image.bin"}, 3, with(FILE_DIGESTS + PROGRAMMED + std::set<std::string>{"stressed", "pulsed_unverified"})},
        {"stopped", [&] { plant(""); blank_chip(); }, {"verify", "image.bin"}, 128 + SIGINT, with(FILE_DIGESTS), &raise_int},
        {"fault", blank_chip, {"blank"}, 3, with({}), &report_fault},
        {"in-use", [&] {
             CardLockSetup setup;
             setup.folder = lock_dir.string();
             setup.per_base = true;
             card_lock_setup(setup);
             ASSERT_EQ(lock_file_take((lock_dir / "bprom-2E0.lock").string(), other).status, LockStatus::taken);
         }, {"blank"}, 3, with({})},
        {"no-card", [&] { lock_file_release(other); }, {"blank", "--io-base=2F0"}, 3, with({})},
        {"error", nullptr, {"program", "missing.bin"}, 2, with({"file", "fuses_blown", "pulses"})},
        {"error", nullptr, {"verify", "missing.bin"}, 2, with({"file"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.result) + " " + c.args.front());
        if (c.before) c.before();
        if (c.sink) port_log_attach(c.sink);
        int code = -1;
        const Fields f = run_logged(c.args, code);
        if (c.sink) port_log_detach(c.sink);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(f.at("result"), std::string("\"") + c.result + "\"");
        EXPECT_EQ(f.at("exit"), std::to_string(c.code));
        EXPECT_EQ(f.at("command"), "\"" + c.args.front() + "\"");
        EXPECT_EQ(names_of(f), c.fields);
        if (c.margins) {
            EXPECT_EQ(f.at("margins"), c.margins);
        }
    }
}

// The run's start in UTC, the digests as gzip and sha1sum compute them (CRC-32 in upper case,
// SHA-1 in lower case, both strings), and the numbers of a program run.
TEST_F(CliLog, TheFieldsOfAProgramRun) {
    const long long started_ms = now_ms();
    int code = -1;
    const Fields f = run_logged({"program", "image.bin"}, code);
    ASSERT_EQ(code, 0);
    const ToolDigests d = tool_digests(image);
    EXPECT_EQ(f.at("file"), "\"image.bin\"");
    EXPECT_EQ(f.at("file_crc32"), "\"" + d.crc32 + "\"");
    EXPECT_EQ(f.at("file_sha1"), "\"" + d.sha1 + "\"");
    EXPECT_EQ(f.at("chip_crc32"), f.at("file_crc32"));   // the chip holds the image now
    EXPECT_EQ(f.at("chip_sha1"), f.at("file_sha1"));
    unsigned fuses = 0;
    for (uint8_t w : image) fuses += static_cast<unsigned>(__builtin_popcount(w));
    EXPECT_EQ(f.at("fuses_blown"), std::to_string(fuses));
    EXPECT_EQ(f.at("pulses"), std::to_string(fuses));
    EXPECT_EQ(f.at("longest_pulse_ms"), "4.008");   // 4 ms and the writes around it, in virtual time
    // Virtual time: the run's waits exactly, as the dry run's estimate adds them up.
    const double least = static_cast<double>(program_least_us(selected_type(), fuses, 480, FinalVerify::margins)) / 1e6;
    EXPECT_NEAR(std::stod(f.at("seconds")), least, 0.5);
    // The start in UTC with milliseconds, as date(1) reads it back, within the test's own time.
    const std::string time = f.at("time");
    ASSERT_TRUE(std::regex_match(time, std::regex(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")"))) << time;
    const CommandResult epoch = run_command("date -u -d " + shell_quote(time.substr(1, time.size() - 2)) + " +%s%3N");
    ASSERT_EQ(epoch.code, 0);
    const long long ms = std::stoll(epoch.out);
    EXPECT_GE(ms, started_ms);
    EXPECT_LE(ms, now_ms());
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(f.at("station"), "\"" + std::string(host) + "\"");
    EXPECT_EQ(f.at("device"), "\"MH74S571\"");
    EXPECT_EQ(f.count("serial"), 0u);
}

// A JSON string for any bytes: what jq reads back is the text, with U+FFFD for each byte that
// is no part of valid UTF-8.
TEST_F(CliLog, AnyBytesMakeAStringThatJsonReadsBack) {
    const struct {
        std::string bytes, read_back;
    } cases[] = {
        {"plain.bin", "plain.bin"},
        {"quote\" and back\\slash", "quote\" and back\\slash"},
        {"tab\tline\nreturn\r\x01\x1f\x7f", "tab\tline\nreturn\r\x01\x1f\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 caf\xE9.bin", "latin-1 caf\xEF\xBF\xBD.bin"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80 cut \xE2\x82", "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate "
                                                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read_back);
        const std::string path = (tmp / "one.json").string();
        std::ofstream(path, std::ios::binary) << json_string(c.bytes);
        const CommandResult r = run_command("jq -j . " + shell_quote(path) + " 2>&1");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, c.read_back);
    }
    // A file of such a name is named so in the log.
    const std::string name = "tray \"7\" caf\xE9.bin";
    put(name, binary(image));
    int code = -1;
    const Fields f = run_logged({"verify", name}, code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(f.at("file"), "\"tray \\\"7\\\" caf\xEF\xBF\xBD.bin\"");
}

// A log that cannot be had is exit 2, said in one line, before the card is touched; a FIFO
// that nobody reads is refused at once, never waited for; a character device takes the line.
TEST_F(CliLog, ALogThatCannotBeOpenedIsRefusedBeforeTheCard) {
    const auto dir = tmp / "kinds";
    std::filesystem::create_directory(dir);
    ASSERT_TRUE(make_fifo(dir / "fifo"));
    ASSERT_TRUE(make_socket(dir / "socket"));
    const bool block = make_block_device(dir / "block");
    const struct {
        std::filesystem::path path;
        std::string says;
    } cases[] = {
        {dir, "bprom: the log " + dir.string() + " is a directory, not a file for a log\n"},
        {dir / "fifo", "bprom: the log " + (dir / "fifo").string() + " is a FIFO that nobody reads\n"},
        {dir / "socket", "bprom: the log " + (dir / "socket").string() + " is a socket, not a file for a log\n"},
        {dir / "block", "bprom: the log " + (dir / "block").string() + " is a block device, not a file for a log\n"},
        {dir / "missing" / "tray.log",
         "bprom: cannot open the log " + (dir / "missing" / "tray.log").string() + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        if (c.path.filename() == "block" && !block) continue;
        SCOPED_TRACE(c.path.string());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"blank"}, {"program", "image.bin"}, {"read", "out.bin"}}) {
            std::vector<std::string> logged = args;
            logged.push_back("--log=" + c.path.string());
            ports().clear();
            const CliResult refused = cli(logged);
            EXPECT_EQ(refused.code, 2);
            EXPECT_EQ(refused.err, c.says);
            EXPECT_TRUE(ports().accesses().empty());
            std::filesystem::remove(work / "out.bin");
        }
    }
    if (make_null_device(dir / "null")) {
        const CliResult r = cli({"blank", "--log=" + (dir / "null").string()});
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

// What did not come out as asked, by word and bit ("03A.2"), the first 16 of them with their
// count; the fuses pulsed again after a margin verify; the lines that named a pattern, as
// standard error said them.
TEST_F(CliLog, TheFailingBitsTheMarginalFusesAndTheDiagnoses) {
    std::vector<uint8_t> two_words = image;
    two_words[0x003] ^= 0x2;
    two_words[0x010] ^= 0x9;
    std::vector<uint8_t> one_word(512, 0);
    one_word[0x005] = 0x6;
    // A blank chip against the image: every fuse of the image, the first 16 of them listed.
    std::string first16;
    unsigned all = 0;
    for (uint32_t a = 0; a < 512; ++a)
        for (unsigned k = 0; k < 4; ++k)
            if (image[a] >> k & 1 && all++ < 16) first16 += strprintf("%s\"%03X.%u\"", first16.empty() ? "" : ",", a, k);
    const std::string a6 = "the chip reads as if address line A6 (socket pin 13) were stuck at 0";
    const struct {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> args;
        std::map<std::string, std::string> fields;   // "": left out
    } cases[] = {
        {"two words differ", [&] { set_chip(two_words); }, {"verify", "image.bin"},
         {{"result", "\"differs\""}, {"failed", R"({"count":3,"first":["003.1","010.0","010.3"]})"}, {"diagnoses", ""}}},
        {"a blank chip", [&] { set_chip(std::vector<uint8_t>(512, 0)); }, {"verify", "image.bin"},
         {{"failed", strprintf(R"({"count":%u,"first":[%s]})", all, first16.c_str())}}},
        {"a word not blank", [&] { set_chip(one_word); }, {"blank"},
         {{"result", "\"not-blank\""}, {"failed", R"({"count":2,"first":["005.1","005.2"]})"}}},
        {"a weak fuse", [&] { set_chip(std::vector<uint8_t>(512, 0)); plant("weak=001.2@4.5"); }, {"program", "image.bin"},
         {{"result", "\"marginal\""}, {"marginal", R"({"count":1,"first":["001.2"]})"}, {"failed", ""}}},
        {"a stuck address line", [&] { set_chip(image); plant("stuck=A6@0"); }, {"verify", "image.bin"},
         {{"result", "\"line-fault\""}, {"diagnoses", "[\"" + a6 + "\"]"}}},
        {"a good chip", [&] { plant(""); set_chip(image); }, {"verify", "image.bin"},
         {{"result", "\"ok\""}, {"failed", ""}, {"marginal", ""}, {"diagnoses", ""}, {"stressed", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        int code = -1;
        const Fields f = run_logged(c.args, code);
        for (const auto& [name, value] : c.fields) {
            if (value.empty()) {
                EXPECT_EQ(f.count(name), 0u) << name;
            } else {
                EXPECT_EQ(f.count(name) ? f.at(name) : "(left out)", value) << name;
            }
        }
    }
    // The diagnoses as standard error said them.
    set_chip(image);
    plant("stuck=A6@0");
    EXPECT_NE(cli({"verify", "-q", "image.bin"}).err.find("bprom: " + a6 + "\n"), std::string::npos);
}

// With a serial, the log names the chip by it (escaped as JSON), and every command that
// touches the card ends with one line on standard error, even under -q and however it ends:
// the serial and the result. Without one there is no such line; a serial that would change
// what a terminal shows (a control character, a byte that is not UTF-8) is refused.
TEST_F(CliLog, ASerialNamesTheChipInTheLogAndInALastLine) {
    set_chip(std::vector<uint8_t>(512, 0));
    ActAt raise_int(40, false, [] { std::raise(SIGINT); });
    const struct {
        std::vector<std::string> args;
        int code;
        const char* last;
        PortLogSink* sink = nullptr;
    } cases[] = {
        {{"blank", "-q"}, 0, "bprom: 0017 ok\n"},
        {{"verify", "-q", "image.bin"}, 1, "bprom: 0017 differs\n"},
        {{"program", "-q", "image.bin"}, 0, "bprom: 0017 ok\n"},
        {{"read", "-q", "dump.bin"}, 0, "bprom: 0017 ok\n"},
        {{"blank", "-q"}, 1, "bprom: 0017 not-blank\n"},
        {{"verify", "-q", "image.bin"}, 128 + SIGINT, "bprom: 0017 stopped\n", &raise_int},
        {{"verify", "-q", "missing.bin"}, 2, "bprom: 0017 error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.last);
        std::vector<std::string> args = c.args;
        args.push_back("--serial=0017");
        args.push_back("--log=" + log.string());
        if (c.sink) port_log_attach(c.sink);
        const CliResult r = cli(args);
        if (c.sink) port_log_detach(c.sink);
        signals_reset();
        EXPECT_EQ(r.code, c.code);
        ASSERT_GE(r.err.size(), std::strlen(c.last));
        EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(c.last)), c.last) << r.err;
        EXPECT_EQ(parse_log(log).back().at("serial"), "\"0017\"");
    }
    // A log that cannot be opened: its line, then the serial's.
    const CliResult unopened = cli({"blank", "-q", "--serial=0017", "--log=" + tmp.string()});
    EXPECT_EQ(unopened.code, 2);
    EXPECT_EQ(unopened.err, "bprom: the log " + tmp.string() + " is a directory, not a file for a log\nbprom: 0017 error\n");
    // Without a serial, -q says nothing of a good chip.
    EXPECT_EQ(cli({"verify", "-q", "image.bin"}).err, "");
    // Escaped in the log, as it is on the line.
    const std::string odd = "tray \"7\" \\ caf\xC3\xA9";
    int code = -1;
    const Fields f = run_logged({"verify", "-q", "image.bin", "--serial", odd}, code);
    EXPECT_EQ(f.at("serial"), "\"tray \\\"7\\\" \\\\ caf\xC3\xA9\"");
    EXPECT_EQ(cli({"verify", "-q", "image.bin", "--serial", odd}).err, "bprom: " + odd + " ok\n");
    for (const std::string bad : {"a\tb", "clear\x1b[2J", "csi\xC2\x9B", "del\x7F", "latin-1 caf\xE9", ""}) {
        SCOPED_TRACE(bad);
        ports().clear();
        const CliResult r = cli({"blank", "--serial=" + bad});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  bad.empty() ? "bprom: --serial needs a text\n"
                              : "bprom: --serial must be printable UTF-8 text, without control characters\n");
        EXPECT_TRUE(ports().accesses().empty());
    }
    EXPECT_EQ(cli({"check", "--serial=0017", "image.bin"}).code, 2);
}

// The counts are what the chip got, however the run ends: every pulse counted as it began,
// fuses_blown what the read-backs saw, and the fuses pulsed in the word in progress before its
// read-back as pulsed_unverified; what the chip held is left out when a word of it is not known.
TEST_F(CliLog, TheCountsOfAStoppedRunAreWhatTheChipGot) {
    std::vector<uint8_t> few(512, 0);
    few[0x03A] = 0xF;
    few[0x100] = 0x3;
    put("few.bin", binary(few));
    set_chip(std::vector<uint8_t>(512, 0));
    // 03A.3 blows at its third pulse; the fifth pulse, its first retry, lasts 11 ms.
    plant("slow=03A.3@3,late=5@7");
    int code = -1;
    const Fields f = run_logged({"program", "-q", "few.bin"}, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(f.at("result"), "\"pulse-too-long\"");
    EXPECT_EQ(f.at("stressed"), "true");
    EXPECT_EQ(f.at("pulses"), "5");
    EXPECT_EQ(f.at("fuses_blown"), "3");         // 03A.0-2, read back after the first round
    EXPECT_EQ(f.at("pulsed_unverified"), "1");   // 03A.3 again, stopped before its read-back
    EXPECT_EQ(f.count("chip_crc32"), 0u);        // word 03A is not known after that pulse
    EXPECT_EQ(chip_words()[0x03A], 0x7);         // the three fuses the log counts
    // A run that ends as planned has nothing unverified.
    plant("");
    set_chip(std::vector<uint8_t>(512, 0));
    const Fields done = run_logged({"program", "-q", "few.bin"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(done.count("pulsed_unverified"), 0u);
    EXPECT_EQ(done.at("fuses_blown"), "6");
    EXPECT_EQ(done.at("chip_crc32"), done.at("file_crc32"));
}

// A FIFO log whose reader goes away while the run goes: the line cannot be written, one line
// says so, the program is not ended by SIGPIPE and the exit code stays the run's.
TEST_F(CliLog, AFifoLogWhoseReaderHasGoneIsAFailedWriteNotTheEndOfTheRun) {
    const auto fifo = tmp / "lf";
    ASSERT_TRUE(make_fifo(fifo));
    set_chip(image);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ActAt reader_leaves(40, false, [&] {
        ::close(reader);
        reader = -1;
    });
    port_log_attach(&reader_leaves);
    const CliResult r = cli({"verify", "-q", "image.bin", "--log=" + fifo.string()});
    port_log_detach(&reader_leaves);
    EXPECT_EQ(reader, -1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "bprom: cannot write the log " + fifo.string() +
                         ": Broken pipe (nobody reads it any more); the line is not in it\n");
}
