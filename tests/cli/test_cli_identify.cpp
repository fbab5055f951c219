// bprom identify and read --dat: a dump named from ROM lists in the Logiqx XML form that the
// tests write, in each of the forms a 4-bit PROM is kept in; lists that are not well-formed or
// that would make a reader hold too much are refused with their line.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "platform/process/digest.h"
#include "support/run_command.h"
#include "support/special_files.h"

namespace {

std::string crc_of(const std::vector<uint8_t>& bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(digest_crc32(bytes)));
    return text;
}

// A <rom> element for bytes, with its SHA-1 unless told otherwise.
std::string rom_of(const std::string& name, const std::vector<uint8_t>& bytes, bool sha1 = true,
                   const std::string& extra = "") {
    std::string e = "<rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\" crc=\"" + crc_of(bytes) +
                    "\"";
    if (sha1) e += " sha1=\"" + digest_sha1_hex(bytes) + "\"";
    return e + extra + "/>";
}

std::string datafile(const std::string& sets) {
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
           "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
           "<datafile>\n<header><name>tests</name></header>\n" +
           sets + "</datafile>\n";
}

std::string machine(const std::string& name, const std::string& description, const std::string& roms,
                    const char* element = "machine") {
    return std::string("<") + element + " name=\"" + name + "\">\n<description>" + description + "</description>\n" +
           roms + "\n</" + element + ">\n";
}

std::vector<uint8_t> shifted(std::vector<uint8_t> words, int by) {
    for (uint8_t& w : words) w = static_cast<uint8_t>(w << by);
    return words;
}

class CliIdentify : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        image = put("dump.bin", binary(words));
    }
    std::vector<uint8_t> words = varied_image(7);
    std::string image;
};

}  // namespace

// Each element form: a datafile of machines or of games, and a software list whose ROMs lie
// in parts and data areas.
TEST_F(CliIdentify, EachElementFormNamesTheSetTheRomAndTheDescription) {
    const std::string rom = rom_of("82s131.6e", words);
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"machine", datafile(machine("board", "Board &amp; Co. (set 1)", rom))},
        {"game", datafile(machine("board", "Board &amp; Co. (set 1)", rom, "game"))},
        {"software list",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
         "<softwarelist name=\"proms\" description=\"PROMs\">\n"
         "<software name=\"board\"><description>Board &amp; Co. (set 1)</description><year>1981</year>\n"
         "<part name=\"rom\" interface=\"rom\"><dataarea name=\"rom\" size=\"512\">" +
             rom + "</dataarea></part></software>\n</softwarelist>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("list.dat", c.list);
        const CliResult r = cli({"identify", image, "--dat", "list.dat"});
        EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
        EXPECT_EQ(r.out, "dump.bin: board/82s131.6e (512, good) \"Board & Co. (set 1)\"\n");
        EXPECT_EQ(r.err, "");
    }
}

// The forms a 4-bit PROM is kept in: a word a byte in the low nibble, in the high nibble, the
// lower half alone, and the file's bytes as they are (an 8-bit programmer's read, F above
// every word).
TEST_F(CliIdentify, EachNibbleFormMatchesAndSaysHowItWasMade) {
    std::vector<uint8_t> high_f = words;
    for (uint8_t& w : high_f) w |= 0xF0;
    const std::vector<uint8_t> lower(words.begin(), words.begin() + 256);
    const struct {
        const char* what;
        std::string file;
        std::vector<uint8_t> listed;
        std::string how;
    } cases[] = {
        {"low nibble", binary(words), words, ""},
        {"high nibble", binary(words), shifted(words, 4), ", one word a byte in the high nibble"},
        {"lower half", binary(words), lower, ", the lower half alone"},
        {"as it is", binary(high_f), high_f, ""},
        {"low nibble of an F-filled read", binary(high_f), words, ", one word a byte in the low nibble"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("f.bin", c.file);
        put("list.dat", datafile(machine("set", "Set", rom_of("p", c.listed)) +
                                 machine("decoy", "Decoy", rom_of("q", std::vector<uint8_t>(512, 1)))));
        const CliResult r = cli({"identify", "f.bin", "--dat", "list.dat"});
        EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
        EXPECT_EQ(r.out, "f.bin: set/p (" + std::to_string(c.listed.size()) + ", good) \"Set\"" + c.how + "\n");
        EXPECT_EQ(r.err, "");   // bits 4-7 are looked up with the rest: no warning that they are not used
    }
}

// The same dump under two sets (a clone, a bootleg) is both; its status is given; a ROM whose
// CRC-32 is alike but whose SHA-1 is not is another dump.
TEST_F(CliIdentify, EveryMatchIsListedAndASha1ThatDiffersIsNone) {
    put("list.dat", datafile(machine("parent", "Parent", rom_of("a.1", words)) +
                             machine("clone", "Clone", rom_of("b.1", words, true, " status=\"baddump\"")) +
                             machine("nosha", "No SHA-1", rom_of("c.1", words, false)) +
                             machine("other", "Other",
                                     "<rom name=\"d.1\" size=\"512\" crc=\"" + crc_of(words) +
                                         "\" sha1=\"0000000000000000000000000000000000000000\"/>")));
    const CliResult r = cli({"identify", image, "--dat", "list.dat"});
    EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
    EXPECT_EQ(r.out,
              "dump.bin: parent/a.1 (512, good) \"Parent\"\n"
              "dump.bin: clone/b.1 (512, baddump) \"Clone\"\n"
              "dump.bin: nosha/c.1 (512, good) \"No SHA-1\"\n");

    // A list of one dump over and over is listed up to a bound, the rest counted.
    std::string sets;
    for (int i = 0; i < 1005; ++i) sets += machine("s" + std::to_string(i), "S", rom_of("r", words));
    put("many.dat", datafile(sets));
    const CliResult many = cli({"identify", image, "--dat", "many.dat"});
    EXPECT_EQ(many.code, CLI_SUCCESS);
    EXPECT_EQ(lines_of(many.out).size(), 1000u);
    EXPECT_EQ(many.err, "bprom: dump.bin: 5 more matches not listed\n");
}

// Several files against several lists: each match says its list; a file that matches nothing
// is exit 1 with what the lists hold near its size.
TEST_F(CliIdentify, NoMatchIsExitOneWithTheNearestSizes) {
    put("a.dat", datafile(machine("s1", "One", rom_of("x", std::vector<uint8_t>(256, 3)) +
                                                   rom_of("y", std::vector<uint8_t>(512, 4)))));
    put("b.dat", datafile(machine("s2", "Two", rom_of("z", std::vector<uint8_t>(1024, 5)) + rom_of("w", words))));
    put("other.bin", binary(varied_image(8)));
    const CliResult r = cli({"identify", image, "other.bin", "--dat", "a.dat", "--dat=b.dat"});
    EXPECT_EQ(r.code, CLI_MISMATCH);
    EXPECT_EQ(r.out, "dump.bin: s2/w (512, good) \"Two\" in b.dat\n");
    EXPECT_EQ(r.err,
              "bprom: other.bin: no match among 4 ROMs in a.dat and b.dat: 2 of 512 bytes, none with this CRC-32 "
              "and SHA-1; the nearest other sizes 256 and 1024\n");

    put("empty.dat", "<datafile><header/></datafile>");
    const CliResult none = cli({"identify", image, "--dat", "empty.dat"});
    EXPECT_EQ(none.code, CLI_MISMATCH);
    EXPECT_EQ(none.err, "bprom: dump.bin: no match: empty.dat holds no ROM with a CRC-32; not a ROM list?\n");
}

// What cannot be read, or is not a well-formed list, is exit 2 with its name and line; what a
// list holds that would make any reader hold too much stops the reading at once.
TEST_F(CliIdentify, BadListsAreRefusedWithTheirLine) {
    const std::string bomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
        "<datafile><machine name=\"m\"><description>&i;</description></machine></datafile>\n";
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    const struct {
        const char* what;
        std::string list;
        std::string err;
    } cases[] = {
        {"cut short", "<datafile>\n<machine name=\"m\">\n", "list.dat:3: no element found; not a well-formed ROM list"},
        {"cut in a tag", "<datafile>\n<machine name=\"m\"", "list.dat:2: unclosed token; not a well-formed ROM list"},
        {"mismatched", "<datafile>\n<machine name=\"m\">\n</game>\n</datafile>\n",
         "list.dat:3: mismatched tag; not a well-formed ROM list"},
        {"not XML", "clrmamepro (\n\tname \"x\"\n)\n", "list.dat:1: syntax error; not a well-formed ROM list"},
        {"an entity bomb", bomb, "list.dat:13: limit on input amplification factor (from DTD and entities) breached; "
                                 "the list is not read further"},
        {"a huge attribute", "<datafile>\n<machine name=\"" + std::string(3u << 20, 'x') + "\"/></datafile>",
         "list.dat:2: markup of more than 1 MiB without a break (a name, an attribute or a comment); "
         "the list is not read further"},
        {"nested too deep", "<datafile>\n" + deep, "list.dat:2: elements nested too deep; the list is not read further"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("list.dat", c.list);
        const CliResult r = cli({"identify", image, "--dat", "list.dat"});
        EXPECT_EQ(r.code, CLI_USAGE);
        EXPECT_NE(r.err.find("bprom: " + c.err + "\n"), std::string::npos) << r.err;
    }
    const CliResult missing = cli({"identify", image, "--dat", "missing.dat"});
    EXPECT_EQ(missing.code, CLI_USAGE);
    EXPECT_EQ(missing.err, "bprom: missing.dat: cannot read: No such file or directory\n");
    const CliResult no_list = cli({"identify", image});
    EXPECT_EQ(no_list.code, CLI_USAGE);
    EXPECT_EQ(no_list.err.substr(0, no_list.err.find('\n')), "bprom: identify: no ROM list given (--dat LIST)");
}

// A list as ROM managers publish it, compressed with gzip; and texts of the list with line
// ends and control characters (which character references can put there) kept on one line.
TEST_F(CliIdentify, GzippedListsAndTextsOnOneLine) {
    put("list.dat", datafile(machine("tab&#9;set", "Line&#10;two &#x85;&#127;three  ", rom_of("r", words))));
    ASSERT_EQ(run_command("gzip -9 " + shell_quote((work / "list.dat").string())).code, 0);
    const CliResult r = cli({"identify", image, "--dat", "list.dat.gz"});
    EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
    EXPECT_EQ(r.out, "dump.bin: tab set/r (512, good) \"Line two three\"\n");

    put("status.dat", datafile(machine("s", "S", rom_of("r", words, true, " status=\"bad&#9;dump&#10;\""))));
    const CliResult status = cli({"identify", image, "--dat", "status.dat"});
    EXPECT_EQ(status.code, CLI_SUCCESS) << status.err;
    EXPECT_EQ(status.out, "dump.bin: s/r (512, bad dump) \"S\"\n");
}

// read --dat: the words read looked up after the summary, in one line; read's exit code kept
// whatever the lists say, and a list that cannot be opened refused before the card is touched.
TEST_F(CliIdentify, ReadNamesTheChipItRead) {
    set_chip(words);
    put("list.dat", datafile(machine("board", "Board", rom_of("6e", words))));
    put("bad.dat", "<datafile>\n<machine>\n");
    put("other.dat", datafile(machine("other", "Other", rom_of("q", std::vector<uint8_t>(512, 9)))));

    CliResult r = cli({"read", "out.bin", "--dat", "list.dat"});
    EXPECT_EQ(r.code, CLI_SUCCESS);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "bprom: the chip is board/6e (512, good) \"Board\"\n") << r.err;
    EXPECT_EQ(get("out.bin"), binary(words));

    r = cli({"read", "out.bin", "--dat", "other.dat", "-q"});
    EXPECT_EQ(r.code, CLI_SUCCESS);
    EXPECT_EQ(r.err, "bprom: no match among 1 ROM in other.dat: 1 of 512 bytes, none with this CRC-32 and SHA-1\n");

    r = cli({"read", "out.bin", "--dat", "bad.dat", "-q"});
    EXPECT_EQ(r.code, CLI_SUCCESS);
    EXPECT_EQ(r.err, "bprom: bad.dat:3: no element found; not a well-formed ROM list\n"
                     "bprom: no match in the lists that could be read\n");

    const size_t accesses = ports().size();
    r = cli({"read", "out2.bin", "--dat", "missing.dat"});
    EXPECT_EQ(r.code, CLI_USAGE);
    EXPECT_EQ(r.err, "bprom: missing.dat: cannot open: No such file or directory; nothing was read\n");
    EXPECT_EQ(ports().size(), accesses);
}

// A list on standard input ("-"), as it is or compressed, for identify and for read; standard
// input is one thing: one list or one file, and a closed one is said before anything is read.
TEST_F(CliIdentify, AListOnStandardInput) {
    const std::string list = datafile(machine("board", "Board", rom_of("6e", words)));
    put("list.dat", list);
    ASSERT_EQ(run_command("gzip -9 " + shell_quote((work / "list.dat").string())).code, 0);
    const std::string gzipped(reinterpret_cast<const char*>(get("list.dat.gz").data()), get("list.dat.gz").size());
    for (const std::string& in : {list, gzipped}) {
        const CliResult r = cli({"identify", image, "--dat", "-"}, in);
        EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
        EXPECT_EQ(r.out, "dump.bin: board/6e (512, good) \"Board\"\n");
    }

    CliResult r = cli({"identify", image, "--dat", "-"}, "<datafile>\n<machine>\n");
    EXPECT_EQ(r.code, CLI_USAGE);
    EXPECT_EQ(r.err, "bprom: (standard input):3: no element found; not a well-formed ROM list\n");

    for (const std::vector<std::string>& args : {std::vector<std::string>{"identify", "-", "--dat", "-"},
                                                 std::vector<std::string>{"identify", image, "--dat", "-", "--dat", "-"}}) {
        r = cli(args, list);
        EXPECT_EQ(r.code, CLI_USAGE);
        EXPECT_EQ(r.err, "bprom: identify: standard input (-) can be read only once\n" + std::string(CLI_TRY_HELP));
    }

    in_closed = true;
    r = cli({"identify", image, "--dat", "-"});
    EXPECT_EQ(r.code, CLI_USAGE);
    EXPECT_EQ(r.err, "bprom: (standard input) is closed: nothing was read\n");
    in_closed = false;

    set_chip(words);
    r = cli({"read", "out.bin", "--dat", "-"}, list);
    EXPECT_EQ(r.code, CLI_SUCCESS);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "bprom: the chip is board/6e (512, good) \"Board\"\n") << r.err;

    in_closed = true;
    const size_t accesses = ports().size();
    r = cli({"read", "out2.bin", "--dat", "-"});
    EXPECT_EQ(r.code, CLI_USAGE);
    EXPECT_EQ(r.err, "bprom: (standard input) is closed: nothing was read\n");
    EXPECT_EQ(ports().size(), accesses);
}

// A list is opened before the work it serves and held open: a FIFO's writer is not dropped
// (read --dat on a FIFO waited for good once its writer had died of a broken pipe), and a
// folder is refused before the card is touched.
TEST_F(CliIdentify, AListIsOpenedAheadAndHeldOpen) {
    set_chip(words);
    const std::string list = datafile(machine("board", "Board", rom_of("6e", words)));
    ASSERT_TRUE(make_fifo(work / "list.fifo"));
    std::thread writer([&] {
        std::ofstream(work / "list.fifo") << list;
    });
    CliResult r = cli({"read", "out.bin", "--dat", "list.fifo"});
    writer.join();
    EXPECT_EQ(r.code, CLI_SUCCESS) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "bprom: the chip is board/6e (512, good) \"Board\"\n") << r.err;

    std::filesystem::create_directory(work / "lists");
    const size_t accesses = ports().size();
    r = cli({"read", "out2.bin", "--dat", "lists"});
    EXPECT_EQ(r.code, CLI_USAGE);
    EXPECT_EQ(r.err, "bprom: lists: cannot open: Is a directory; nothing was read\n");
    EXPECT_EQ(ports().size(), accesses);
    EXPECT_FALSE(std::filesystem::exists(work / "out2.bin"));
}

// A termination signal that comes while a list is read ends identify as the signal does,
// however long the rest of the list.
TEST_F(CliIdentify, ASignalWhileAListIsReadEndsTheCommand) {
    ASSERT_TRUE(make_fifo(work / "list.fifo"));
    std::thread writer([&] {
        std::ofstream out(work / "list.fifo");
        out << "<datafile>\n" << machine("a", "A", rom_of("x", std::vector<uint8_t>(512, 1))) << std::flush;
        ::kill(::getpid(), SIGTERM);   // noted by the program's handler
        out << machine("board", "Board", rom_of("6e", words)) << "</datafile>\n";
    });
    const CliResult r = cli({"identify", image, "--dat", "list.fifo"});
    writer.join();
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.out, "");
}
