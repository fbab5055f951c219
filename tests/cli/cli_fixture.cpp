/*
 * Runs commands inside the test process and lets tests act on, and count, what they do to the
 * simulated card. A call to cli gives the command temporary files as its streams, catches a
 * program exit as a plain return code, and reads the output back into strings. Port writes are
 * seen two ways: a sink follows them live to trigger an action mid-command, while the pulse
 * counters go through the recorded log afterwards. The chip helpers work on whichever simulation
 * is installed at that moment, so planting faults comes before the command that should meet them.
 */
#include "cli/cli_fixture.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "card/card_registers.h"
#include "cli/cli.h"
#include "platform/pc/ports.h"
#include "platform/process/signals.h"
#include "support/run_command.h"

namespace {
// The flush and rewind are needed because the command has just been writing to this stream.
// Appending by length keeps zero bytes, so binary output survives.
std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}
}  // namespace

void ActAt::port_event(const PortEvent& e) {
    if (e.kind != PortEventKind::out) return;
    if (e.port == 0x2E0) {
        selected_ = e.value;
        return;
    }
    // Once the count has reached zero nothing fires again, even if the action itself writes to the
    // ports.
    if (e.port != 0x2E2 || left_ <= 0) return;
    const bool hit = pulses_ ? selected_ == 0xEB && (e.value & 0x08) && !(before_ & 0x08)
                             : selected_ == 0xE3 && !(e.value & 0x01) && (before_e3_ & 0x01);
    // The old value is stored only after the edge test but before the action runs. Writes of 08,
    // 08, 00, 08 to register EB therefore count as two trains, not three.
    if (selected_ == 0xEB) before_ = e.value;
    if (selected_ == 0xE3) before_e3_ = e.value;
    if (hit && --left_ == 0) action_();
}

RaiseAt::RaiseAt(int sig, int nth, bool pulses) : ActAt(nth, pulses, [sig] { std::raise(sig); }) {}

void CliTest::SetUp() {
    BpromTest::SetUp();
    signals_install();
    signals_reset();
}

void CliTest::TearDown() {
    signals_reset();
    BpromTest::TearDown();
}

CliResult CliTest::cli(const std::vector<std::string>& args, const std::string& in, bool terminal) {
    CliStreams io;
    io.in = std::tmpfile();
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.err_is_terminal = terminal;
    io.err_columns = columns;
    io.in_closed = in_closed;
    io.out_closed = out_closed;
    std::fwrite(in.data(), 1, in.size(), io.in);
    std::rewind(io.in);
    CliResult r;
    port_bus_clear_fault();   // one command a process in the program: none of an earlier one's
    try {
        r.code = cli_run(args, io, environment_lines);
    } catch (const ProgramExit& e) {
        // A stop by exception still falls through to the code below, so output written before it
        // is returned too.
        r.code = e.code;
    }
    r.out = contents(io.out);
    r.err = contents(io.err);
    for (std::FILE* f : {io.in, io.out, io.err}) std::fclose(f);
    return r;
}

std::string CliTest::put(const std::string& name, const std::string& content) const {
    std::ofstream(work / name, std::ios::binary) << content;
    return name;
}

std::string CliTest::get(const std::string& name) const {
    const auto bytes = read_host_file((work / name).string());
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> CliTest::chip_words() {
    std::vector<uint8_t> words(static_cast<size_t>(sim().chip_model().words));
    for (size_t a = 0; a < words.size(); ++a) words[a] = sim().chip_byte(static_cast<int>(a)) & 0x0F;
    return words;
}

std::string CliTest::binary(const std::vector<uint8_t>& words) { return std::string(words.begin(), words.end()); }

void CliTest::plant(const std::string& faults, uint64_t seed) {
    // The new simulation replaces the old one, so its switches and chip type are carried over. If
    // the fault text does not parse, the assertion returns before anything is installed.
    SimOptions options;
    options.dip = sim().dip();
    options.seed = seed;
    std::string error;
    options.chip_type = sim().chip_model().type;
    ASSERT_TRUE(sim_faults_parse(faults, sim().chip_model(), options.faults, error)) << error;
    install_sim(options);
}

int CliTest::pulses() {
    // Pin 28's switch to the programming rail closing; a train writes its register again
    // while the switch stays closed.
    int n = 0;
    uint8_t before = 0;
    for (uint8_t v : ports().writes_to(PIN_VPP + 3)) {
        n += (v & 0x08) && !(before & 0x08);
        before = v;
    }
    return n;
}

int CliTest::refused_pulses(int address, int bit) {
    char text[64];
    // The whole note must match, with the address as three upper-case digits: address 0x1F, bit 2
    // gives "fuse at 01F bit 2 will not blow".
    std::snprintf(text, sizeof text, "fuse at %03X bit %d will not blow", address, bit);
    int n = 0;
    for (const std::string& note : ports().sim_notes()) n += note == text;
    return n;
}

CliTest::ToolDigests CliTest::tool_digests(const std::vector<uint8_t>& bytes) const {
    const std::string path = (tmp / "digest-input.bin").string();
    write_host_file(path, bytes);
    // The trailer's first four bytes, little-endian, read as one word on this little-endian host.
    const CommandResult crc = run_command("gzip -c " + shell_quote(path) + " | tail -c 8 | od -An -tx4 -N4");
    const CommandResult sha = run_command("sha1sum " + shell_quote(path));
    ToolDigests d;
    // Drops the blanks and newline that od puts around the number.
    for (char c : crc.out)
        if (std::isxdigit(static_cast<unsigned char>(c))) d.crc32.push_back(static_cast<char>(std::toupper(c)));
    d.sha1 = sha.out.substr(0, sha.out.find(' '));
    return d;
}
