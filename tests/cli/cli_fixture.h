// Commands run in-process on the fixture's simulated PC in virtual time, with their three
// streams as temporary files and the port log captured.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/record_text.h"
#include "support/test_images.h"


// Runs an action when the n-th pulse train switches pin 28 onto the programming rail, or,
// with pulses false, when the card's enable line goes low for the n-th time (the n-th word
// read).
class ActAt : public PortLogSink {
public:
    ActAt(int nth, bool pulses, std::function<void()> action) : left_(nth), pulses_(pulses), action_(std::move(action)) {}
    void port_event(const PortEvent& e) override;

private:
    int left_;
    bool pulses_;
    std::function<void()> action_;
    int selected_ = -1;
    uint8_t before_ = 0, before_e3_ = 0xFF;
};

// Raises sig there.
class RaiseAt : public ActAt {
public:
    RaiseAt(int sig, int nth, bool pulses);
};

struct CliResult {
    int code = -1;
    std::string out, err;
};

class CliTest : public BpromTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // bprom ARGS with in as standard input; a stop through program_exit (a signal) gives its
    // code like a return. terminal: standard error counts as a terminal.
    CliResult cli(const std::vector<std::string>& args, const std::string& in = "", bool terminal = false);
    // What the next cli calls tell the command about its streams: the terminal's width, and
    // standard input or output closed at the start.
    int columns = 0;
    bool in_closed = false, out_closed = false;
    // The table of environment variables that --help ends with (the configuration's, in the
    // program).
    std::string environment_lines;

    // A file in the current directory (tmp/work); its name as given.
    std::string put(const std::string& name, const std::string& content) const;
    std::string get(const std::string& name) const;
    // The words of the chip in the socket (bits 0-3 of the chip file): 512 for the MH74S571.
    std::vector<uint8_t> chip_words();
    // A binary image, a byte a word.
    static std::string binary(const std::vector<uint8_t>& words);
    // The simulated PC anew with faults planted as BPROM_SIM_FAULTS gives them (and the seed
    // of the flaky lines), on the chip file as it is.
    void plant(const std::string& faults, uint64_t seed = 1);
    // Pulse trains driven: the times pin 28 was switched onto the programming rail.
    int pulses();
    // The CRC-32 (eight upper-case hexadecimal digits) and the SHA-1 (40 lower-case ones) of
    // bytes, as tools apart from this program compute them: gzip's trailer holds the CRC-32 of
    // what it compressed, and sha1sum prints the SHA-1.
    struct ToolDigests {
        std::string crc32, sha1;
    };
    ToolDigests tool_digests(const std::vector<uint8_t>& bytes) const;
    // The simulation's "sim" lines that report a fuse that will not blow at address/bit.
    int refused_pulses(int address, int bit);
};
