// The command line's arguments: commands and operands, options before or after the operand in
// both spellings, and a usage error for anything it cannot use, before any port is touched.
#include "cli/cli.h"
#include "cli/cli_fixture.h"

// Table-driven tests of the command line at two levels. The first two tests hand argument lists
// straight to cli_parse and look at the fields of the CliRequest it fills. The CliUsage tests run
// a command through cli() and look at its exit code, its two output streams and the recorded port
// accesses. A refused list must give exit 2 with no port access, so the tests empty the port
// record before each refused run. The help tests set environment_lines before the run, because the
// help ends with that table.
TEST(CliArgs, WhatEachArgumentListGives) {
    // Command and operand are compared for each row; check then picks one case of the switch below
    // for the fields that row sets. A new option needs a row here and a case there, since a number
    // without a case falls into the default branch and is held to untouched values.
    const struct {
        std::vector<std::string> args;
        CliCommand command;
        std::string file;
        int check;   // which field the case is about (below)
    } cases[] = {
        {{"read", "x.bin"}, CliCommand::read, "x.bin", 0},
        {{"-q", "read", "x.bin"}, CliCommand::read, "x.bin", 1},
        {{"read", "x.bin", "--quiet"}, CliCommand::read, "x.bin", 1},
        {{"program", "--retries=5", "x.hex"}, CliCommand::program, "x.hex", 2},
        {{"program", "x.hex", "--retries", "5"}, CliCommand::program, "x.hex", 2},
        {{"verify", "-f", "ihex", "-"}, CliCommand::verify, "-", 3},
        {{"verify", "-fihex", "-"}, CliCommand::verify, "-", 3},
        {{"verify", "--format=ihex", "-"}, CliCommand::verify, "-", 3},
        {{"check", "--", "-x"}, CliCommand::check, "-x", 0},
        {{"--offset", "0x1F0", "check", "f"}, CliCommand::check, "f", 4},
        {{"check", "f", "--offset=1f0"}, CliCommand::check, "f", 4},
        {{"blank", "--io-base", "2f0"}, CliCommand::blank, "", 5},
        {{"program", "--dry-run", "--no-verify", "--max-errors=0", "f"}, CliCommand::program, "f", 6},
        {{"program", "-q", "--retries", "0", "--retries", "9", "f"}, CliCommand::program, "f", 7},
        {{"verify", "--margins", "f"}, CliCommand::verify, "f", 8},
        {{"verify", "--vcc-low=4.2", "f"}, CliCommand::verify, "f", 9},   // implies --margins
        {{"verify", "f", "--vcc-high", "6"}, CliCommand::verify, "f", 10},
        {{"program", "--vcc-low", "4", "--vcc-high=5.1", "f"}, CliCommand::program, "f", 11},
        {{"program", "--no-margins", "f"}, CliCommand::program, "f", 12},
        {{"read", "--passes=9", "--max-errors", "3", "f"}, CliCommand::read, "f", 13},
        {{"read", "f", "--passes", "1"}, CliCommand::read, "f", 14},
        {{"program", "--force", "f"}, CliCommand::program, "f", 15},
        {{"identify", "a.bin", "--dat", "x.dat", "b.hex", "--dat=y.xml"}, CliCommand::identify, "a.bin", 16},
        {{"read", "--dat", "x.dat", "f"}, CliCommand::read, "f", 17},
        {{"map", "f", "--against", "w.hex", "--svg=m.svg"}, CliCommand::map, "f", 18},
        {{"map", "--vcc-low=4.2", "--passes=3", "--io-base=2f0"}, CliCommand::map, "", 19},   // the chip's
    };
    // Rows share nothing: the request and the error text are made anew inside the loop, so an
    // option given in one row cannot show up as a default in the next.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // The joined arguments go into the trace, so a failure in the switch names the command
        // line it came from; without it the rows that share a case could not be told apart.
        SCOPED_TRACE(joined);
        CliRequest r;
        std::string error;
        // A failed parse ends the whole test here, since comparing the fields of a refused request
        // would only add misleading failures; the parser's own message is printed.
        ASSERT_TRUE(cli_parse(c.args, r, error)) << error;
        EXPECT_EQ(r.command, c.command);
        // The operand lands in file wherever it stands among the options. After "--" a word with a
        // dash is an operand too, so "check -- -x" gives the file "-x", and a lone "-" is kept as
        // it is.
        EXPECT_EQ(r.file, c.file);
        switch (c.check) {
        case 1: EXPECT_TRUE(r.quiet); break;
        case 2: EXPECT_EQ(r.retries, 5); break;
        // Three spellings lead here: "-f ihex" in two words, "-fihex" in one and "--format=ihex".
        case 3: EXPECT_EQ(r.format, FileFormat::intel); break;
        // Offsets are hexadecimal with or without the 0x prefix and in either letter case: "0x1F0"
        // and "1f0" both give 496.
        case 4: EXPECT_EQ(r.offset, 0x1F0u); break;
        case 5: EXPECT_EQ(r.io_base, 0x2F0); break;
        // Zero is a value of its own for max_errors: it replaces the default of 16, which the
        // default branch checks.
        case 6: EXPECT_TRUE(r.dry_run && r.no_verify && r.max_errors == 0); break;
        case 7: EXPECT_TRUE(r.quiet && r.retries == 9); break;   // the last one given counts
        // Supplies are held as whole tenths of a volt, so 45 and 55 are 4.5 V and 5.5 V, the pair
        // used when --margins comes without a voltage.
        case 8: EXPECT_TRUE(r.margins && r.vcc_low == 45 && r.vcc_high == 55); break;
        // Giving one supply leaves the other at its default: "4.2" becomes 42 while the high side
        // stays 55.
        case 9: EXPECT_TRUE(r.margins && r.vcc_low == 42 && r.vcc_high == 55); break;
        // The decimal may be left out: "6" is read as 6.0 V and gives 60.
        case 10: EXPECT_TRUE(r.margins && r.vcc_low == 45 && r.vcc_high == 60); break;
        // For program the supply options set the voltages but leave the margins flag false, unlike
        // verify in case 9. The margin verify is program's normal ending, so cli_final_verify is
        // what tells which verify follows.
        case 11:
            EXPECT_TRUE(!r.margins && r.vcc_low == 40 && r.vcc_high == 51);
            EXPECT_EQ(cli_final_verify(r), FinalVerify::margins);
            break;
        // With --no-margins the run still ends in a verify, at the nominal supply.
        case 12: EXPECT_EQ(cli_final_verify(r), FinalVerify::nominal); break;
        case 13: EXPECT_TRUE(r.passes == 9 && r.max_errors == 3); break;
        // One pass differs from the default of 2, so this shows that the option was taken.
        case 14: EXPECT_EQ(r.passes, 1); break;
        case 15: EXPECT_TRUE(r.force); break;
        // identify accepts several operands and a repeated --dat, and both lists keep the order
        // given even when the two are mixed. The first operand is also in file, which the
        // comparison above the switch has checked.
        case 16:
            EXPECT_EQ(r.files, (std::vector<std::string>{"a.bin", "b.hex"}));
            EXPECT_EQ(r.dat, (std::vector<std::string>{"x.dat", "y.xml"}));
            break;
        case 17: EXPECT_EQ(r.dat, std::vector<std::string>{"x.dat"}); break;
        case 18: EXPECT_TRUE(r.against == "w.hex" && r.svg == "m.svg"); break;
        // Without an operand map reads the chip, so the chip's options are accepted together; as
        // with verify, one supply option is enough to turn margins on.
        case 19: EXPECT_TRUE(r.margins && r.vcc_low == 42 && r.passes == 3 && r.io_base == 0x2F0); break;
        // Rows numbered 0 give no options, so this is where the defaults are pinned down. The
        // format and the I/O base must count as not given, which is different from holding a
        // chosen value.
        default:
            EXPECT_FALSE(r.quiet || r.dry_run || r.no_verify || r.format || r.io_base || r.margins || r.no_margins ||
                         r.force);
            EXPECT_EQ(cli_final_verify(r), FinalVerify::margins);
            EXPECT_EQ(r.retries, -1);   // the type's budget
            EXPECT_EQ(r.max_errors, 16);
            EXPECT_EQ(r.offset, 0u);
            EXPECT_EQ(r.passes, 2);
        }
    }
}

// Parsing succeeds for help or version even when the command is unknown, as in "frobnicate -h", or
// when a required operand is missing, as in "read --help". The check accepts either flag, so it
// does not tell the two apart.
TEST(CliArgs, HelpAndVersionAnswerWhateverElseIsGiven) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"read", "--help"}, {"frobnicate", "-h"}, {"--version"}, {"blank", "--version"}}) {
        CliRequest r;
        std::string error;
        ASSERT_TRUE(cli_parse(args, r, error)) << args[0];
        EXPECT_TRUE(r.help || r.version) << args[0];
    }
}

// Adds nothing to CliTest; the name groups the tests that run a command instead of just parsing
// it.
class CliUsage : public CliTest {};

// One line that names what is wrong, then where to find more, as the system's own tools say
// it: exit 2, and not one port access.
TEST_F(CliUsage, EveryUnusableArgumentIsOneLineAndWhereTheHelpIs) {
    const struct {
        std::vector<std::string> args;
        // Compared as the beginning of the message after "bprom: ", so a row may stop early where
        // another row already spells out the full text. The row for "--no" ends in a newline on
        // purpose: it proves that no suggestion follows when two options fit the word.
        const char* says;
    } cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        // A word that starts one name only is helped to it, never taken for it.
        {{"prog", "x"}, "unknown command 'prog' (did you mean 'program'?)"},
        {{"ver", "x"}, "unknown command 'ver' (did you mean 'verify'?)"},
        {{"read", "--dry", "x"}, "unknown option '--dry' (did you mean '--dry-run'?)"},
        {{"read", "--no", "x"}, "unknown option '--no'\n"},   // --no-verify or --no-margins
        {{"read", "-v", "x"}, "unknown option '-v'"},
        {{"-q"}, "no command given"},
        {{"read"}, "read: FILE is missing"},
        {{"blank", "x"}, "blank: unexpected operand 'x'"},
        {{"verify", "a", "b"}, "verify: unexpected operand 'b'"},
        {{"--bogus", "read", "x"}, "unknown option '--bogus'"},
        {{"read", "-z", "x"}, "unknown option '-z'"},
        {{"program", "--retries", "10", "x"}, "--retries must be a number from 0 to 9, not '10'"},
        {{"program", "x", "--retries"}, "option '--retries' needs a value (N)"},
        {{"verify", "x", "-f"}, "option '-f' needs a value (bin|ihex|srec)"},
        {{"verify", "--format=elf", "x"}, "--format must be bin, ihex or srec, not 'elf'"},
        {{"blank", "--io-base=2E8"}, "--io-base must be one of the card bases 200, 210, ... 2F0 (hexadecimal), not '2E8'"},
        {{"blank", "--io-base=1F0"}, "--io-base must be one of the card bases"},
        {{"blank", "--io-base= 2E0"}, "--io-base must be one of the card bases"},
        {{"check", "--offset=-1", "x"}, "--offset must be a hexadecimal address from 0 to FFFFFFFF, not '-1'"},
        {{"check", "--offset=100000000", "x"}, "--offset must be a hexadecimal address"},
        {{"check", "--offset=12g", "x"}, "--offset must be a hexadecimal address"},
        {{"verify", "--max-errors=lots", "x"}, "--max-errors must be a number (0 lists all), not 'lots'"},
        {{"read", "--no-verify", "x"}, "--no-verify is not an option of read"},
        {{"verify", "--dry-run", "x"}, "--dry-run is not an option of verify"},
        {{"check", "--io-base=2E0", "x"}, "--io-base is not an option of check"},
        {{"blank", "-f", "ihex"}, "-f is not an option of blank"},
        {{"blank", "--quiet=yes"}, "option '--quiet' takes no value"},
        {{"verify", "--vcc-low=5.0", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V, with at most one decimal, not '5.0'"},
        {{"verify", "--vcc-low=3.9", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-low=4.45", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-low=4,5", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-low=+4.5", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-low=4.", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-low=", "x"}, "--vcc-low must be a supply from 4.0 to 4.9 V"},
        {{"verify", "--vcc-high=5", "x"}, "--vcc-high must be a supply from 5.1 to 6.0 V, with at most one decimal, not '5'"},
        {{"program", "--vcc-high=6.1", "x"}, "--vcc-high must be a supply from 5.1 to 6.0 V"},
        {{"program", "--vcc-high=5.5V", "x"}, "--vcc-high must be a supply from 5.1 to 6.0 V"},
        {{"verify", "x", "--vcc-high"}, "option '--vcc-high' needs a value (V)"},
        {{"read", "--margins", "x"}, "--margins is not an option of read"},
        {{"program", "--margins", "x"}, "--margins is not an option of program"},
        {{"verify", "--no-margins", "x"}, "--no-margins is not an option of verify"},
        {{"blank", "--vcc-low=4.5"}, "--vcc-low is not an option of blank"},
        {{"check", "--vcc-high=5.5", "x"}, "--vcc-high is not an option of check"},
        {{"read", "--passes=0", "x"}, "--passes must be a number from 1 to 9, not '0'"},
        {{"read", "--passes=10", "x"}, "--passes must be a number from 1 to 9, not '10'"},
        {{"read", "--passes=two", "x"}, "--passes must be a number from 1 to 9, not 'two'"},
        {{"verify", "--passes=2", "x"}, "--passes is not an option of verify"},
        {{"blank", "--passes=2"}, "--passes is not an option of blank"},
        {{"check", "--max-errors=2", "x"}, "--max-errors is not an option of check"},
        {{"verify", "--force", "x"}, "--force is not an option of verify"},
        {{"check", "--force", "x"}, "--force is not an option of check"},
        {{"program", "--force=yes", "x"}, "option '--force' takes no value"},
        {{"program", "--no-margins", "--vcc-low=4.5", "x"},
         "--vcc-low and --vcc-high choose the margin verify, which --no-margins leaves out"},
        {{"program", "--vcc-high=5.5", "--no-verify", "x"},
         "--vcc-low and --vcc-high choose the margin verify, which --no-verify leaves out"},
        {{"identify", "--dat", "x.dat"}, "identify: FILE is missing"},
        {{"identify", "a.bin"}, "identify: no ROM list given (--dat LIST)"},
        {{"identify", "a.bin", "--dat="}, "--dat needs a file name"},
        {{"verify", "--dat", "x.dat", "x"}, "--dat is not an option of verify"},
        // map reads the chip or FILE: the options of the other are refused.
        {{"map", "a.bin", "--margins"}, "--margins is for the chip read: map FILE reads no chip"},
        {{"map", "--passes=3", "a.bin"}, "--passes is for the chip read: map FILE reads no chip"},
        {{"map", "--vcc-high=5.8", "a.bin"}, "--vcc-high is for the chip read: map FILE reads no chip"},
        {{"map", "a.bin", "--log=t.log"}, "--log is for the chip read: map FILE reads no chip"},
        {{"map", "-fihex"}, "-f is for FILE: map without FILE reads the chip"},
        {{"map", "--offset=10", "--against", "w.hex"}, "--offset is for FILE: map without FILE reads the chip"},
        {{"map", "--no-margins"}, "--no-margins is not an option of map"},
        {{"map", "a.bin", "b.bin"}, "map: unexpected operand 'b.bin'"},
        {{"check", "--svg", "m.svg", "x"}, "--svg is not an option of check"},
        {{"read", "--against", "w.hex", "x"}, "--against is not an option of read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Emptied for each row, so that the count at the end of the loop belongs to this command
        // alone.
        ports().clear();
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.code, 2);
        // rfind with position 0 can match only at the start, so this is a test for a prefix: text
        // printed before the message would fail it.
        EXPECT_EQ(r.err.rfind(std::string("bprom: ") + c.says, 0), 0u) << r.err;
        const auto lines = lines_of(r.err);
        // This has to stop the test on failure, because the next check indexes the second line.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[1], "Try 'bprom --help' for more information.");
        EXPECT_EQ(r.out, "");
        // Even rows for commands that use the card, such as blank with a bad --io-base, must be
        // refused before the first port access.
        EXPECT_EQ(ports().size(), 0u);
    }
}

// Every line of the help reads whole in an 80-column terminal, the wrapped meanings of a long
// table too; a meaning's words stay in their order, each line's under the column.
TEST_F(CliUsage, HelpFitsEightyColumns) {
    // The name is 36 characters, longer than the name column, so this entry tests the overflow as
    // well as the wrapping of the meaning.
    environment_lines =
        usage_table_line("BPROM_EXAMPLE=A_VALUE_OF_SOME_LENGTH",
                         "a meaning long enough to need two lines or more, with no break of its own written in it");
    const CliResult r = cli({"--help"});
    ASSERT_EQ(r.code, 0);
    for (const std::string& line : lines_of(r.out)) EXPECT_LE(line.size(), 80u) << line;
    // The long name ends at column 38 and two spaces follow, so the meaning starts at column 40.
    // Its first 39 characters reach column 79, and " or" would make 82, so the line breaks there.
    // The rest starts at column 29, the normal place of a meaning.
    EXPECT_NE(r.out.find("\n  BPROM_EXAMPLE=A_VALUE_OF_SOME_LENGTH  a meaning long enough to need two lines\n" +
                         std::string(29, ' ') + "or more, with no break of its own written in it\n"),
              std::string::npos)
        << r.out;
    // A word longer than the column holds stands on a line of its own, whole.
    const std::string word(60, 'w');
    // Two spaces, the one-letter name and 26 more spaces make the 29 columns before a meaning.
    // That leaves 51 of 80, too few for the 60-letter word: it is neither cut nor joined to its
    // neighbours, and its line runs to 89.
    EXPECT_EQ(usage_table_line("X", ("a " + word + " b").c_str()),
              "  X" + std::string(26, ' ') + "a\n" + std::string(29, ' ') + word + "\n" + std::string(29, ' ') + "b\n");
}

// The environment's table comes from the configuration above (its own test checks the built
// program's help); the help ends with whatever table it is given.
TEST_F(CliUsage, HelpListsTheCommandsTheOptionsTheExitCodesAndTheEnvironment) {
    // The newline inside the meaning is a break the table's writer chose, in contrast to the
    // wrapping tested above.
    environment_lines = usage_table_line("BPROM_EXAMPLE=X", "a variable\nof two lines");
    const CliResult r = cli({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // These fragments may stand anywhere in the help; their order and layout are not checked, so
    // the text around them can be reworded freely.
    for (const char* word : {"read FILE", "program FILE", "verify FILE", "blank", "check FILE", "--format", "--offset",
                             "--io-base", "--no-verify", "--margins", "--no-margins", "--vcc-low", "--vcc-high",
                             "--passes", "--force", "--retries", "--dry-run", "--max-errors", "--quiet",
                             "Exit status: 0 success; 1", "3 no card", "128+n"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    const std::string tail = "\nEnvironment (the interactive program and the commands alike):\n" + environment_lines;
    // Guards the subtraction below: the sizes are unsigned, so output shorter than the tail would
    // wrap to a huge position and substr would throw.
    ASSERT_GE(r.out.size(), tail.size());
    // Comparing the very end also proves that nothing is printed after the table.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const CliResult v = cli({"--version"});
    // BPROM_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(v.out, "bprom " BPROM_VERSION "\n");
}
