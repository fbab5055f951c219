// The bash completion, run by bash on words as a user types them: the commands, the options
// of each command, the format words of -f and file names for FILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

// COMPREPLY for the words, the last one being completed, run in dir.
std::set<std::string> complete(const std::vector<std::string>& words, const std::string& dir) {
    // Built up as the body of a bash array literal, one quoted word after another. An empty last
    // word must remain an element of its own, because COMP_CWORD points at it: {"bprom", ""} has
    // to give two elements with index 1, the state after "bprom" and a blank.
    std::string array;
    for (const std::string& w : words) array += shell_quote(w) + " ";
    // Stands in for what bash does on Tab: it fills COMP_WORDS and COMP_CWORD, calls the function
    // and takes the candidates from COMPREPLY, printed here one per line. The words must not be
    // empty, since size() - 1 is unsigned and would wrap around.
    const std::string script = "source " + shell_quote(BPROM_COMPLETION) + " && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               " && _bprom && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The script is quoted a second time because two shells read it: the outer one strips this
    // layer and hands bash the script with the words' own quotes intact. The cd comes first so
    // that file names are completed from dir, not from the directory the tests run in.
    const CommandResult r = run_command("cd " + shell_quote(dir) + " && bash -c " + shell_quote(script));
    // A set, so neither the order of the candidates nor a repeated one affects the comparison.
    std::set<std::string> out;
    std::istringstream lines(r.out);
    // With an empty COMPREPLY, printf still prints one bare newline; dropping empty lines turns
    // that into the empty set.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

}  // namespace

TEST(Completion, CommandsOptionsFormatsAndFiles) {
    // Skips before the folder is made, so nothing is left to clean up.
    if (run_command("command -v bash >/dev/null").code != 0) GTEST_SKIP() << "bash is not installed";
    // A writable array, because mkdtemp replaces the six X's in place.
    char templ[] = "/tmp/bprom-completion-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // Both streams are temporaries, closed at the end of their statement, so the files exist
    // before the first bash looks for them. The names share "rom." on purpose: "rom.h" picks one,
    // "rom" offers both.
    std::ofstream(dir + "/rom.hex") << ":00000001FF\n";
    std::ofstream(dir + "/rom.bin") << "x";
    using S = std::set<std::string>;
    // A "=" stands as a word of its own because bash by default breaks words there: --type=MH74S2
    // arrives as "--type", "=", "MH74S2".
    const struct {
        std::vector<std::string> words;
        // The whole answer, not a part of it: an extra candidate fails the case too, and an empty
        // set means that nothing may be offered.
        S want;
    } cases[] = {
        {{"bprom", ""}, S{"read", "program", "verify", "blank", "check", "tally", "identify", "map", "list"}},
        {{"bprom", "ta"}, S{"tally"}},
        {{"bprom", "tally", "--"}, S{"--json", "--help"}},
        {{"bprom", "tally", "--json", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "tally", "rom.hex", "rom.b"}, S{"rom.bin"}},
        {{"bprom", "l"}, S{"list"}},
        {{"bprom", "list", "--"}, S{"--help"}},
        {{"bprom", "read", "-t", ""}, S{"MH74S571", "MH74S287"}},
        {{"bprom", "program", "--type", "=", "MH74S2"}, S{"MH74S287"}},
        {{"bprom", "blank", "--type", "MH74S287", "--m"}, S{"--max-errors"}},
        {{"bprom", "check", "--t"}, S{"--type"}},
        {{"bprom", "re"}, S{"read"}},
        {{"bprom", "-q", "ch"}, S{"check"}},
        {{"bprom", "--io-base", "2E0", "bl"}, S{"blank"}},
        {{"bprom", "--"}, S{"--quiet", "--help", "--version"}},
        {{"bprom", "program", "--re"}, S{"--retries"}},
        {{"bprom", "program", "--d"}, S{"--dry-run"}},
        {{"bprom", "program", "--c"}, S{"--clip"}},
        {{"bprom", "program", "--s"}, S{"--size-ok", "--serial"}},
        {{"bprom", "verify", "--c"}, S{}},   // program's overrides only
        {{"bprom", "program", "--f"}, S{"--format", "--force"}},
        {{"bprom", "verify", "--fo"}, S{"--format"}},
        {{"bprom", "program", "--no-"}, S{"--no-verify", "--no-margins"}},
        {{"bprom", "verify", "--m"}, S{"--margins", "--max-errors"}},
        {{"bprom", "verify", "--l"}, S{"--log"}},
        {{"bprom", "verify", "--vcc"}, S{"--vcc-low", "--vcc-high"}},
        {{"bprom", "read", "--m"}, S{"--max-errors"}},
        {{"bprom", "read", "--p"}, S{"--passes"}},
        {{"bprom", "read", "--e"}, S{"--empty-ok"}},
        {{"bprom", "read", "--passes", ""}, S{"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {{"bprom", "read", "--passes", "3", "rom.b"}, S{"rom.bin"}},
        {{"bprom", "verify", "--p"}, S{}},
        {{"bprom", "verify", "--vcc-low", "4.4"}, S{"4.4"}},
        {{"bprom", "program", "--vcc-high", "=", "6"}, S{"6.0"}},
        {{"bprom", "verify", "--vcc-low", "4.5", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "blank", "--"}, S{"--type", "--io-base", "--max-errors", "--log", "--serial", "--quiet", "--help"}},
        {{"bprom", "blank", "--s"}, S{"--serial"}},
        {{"bprom", "read", "--serial", ""}, S{}},   // a serial is the operator's own
        {{"bprom", "verify", "--serial", "0017", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "check", "--l"}, S{}},   // check keeps no log
        {{"bprom", "blank", "--log", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "program", "--log", "=", "rom.b"}, S{"rom.bin"}},
        {{"bprom", "program", "--log", "tray.log", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "check", "--"}, S{"--type", "--format", "--offset", "--quiet", "--help"}},
        {{"bprom", "verify", "-f", ""}, S{"bin", "ihex", "srec"}},
        {{"bprom", "verify", "--format", "i"}, S{"ihex"}},
        {{"bprom", "verify", "--format", "=", ""}, S{"bin", "ihex", "srec"}},
        {{"bprom", "verify", "--format", "=", "s"}, S{"srec"}},
        {{"bprom", "program", "--retries", "1"}, S{"1"}},
        {{"bprom", "blank", "--io-base", "2F"}, S{"2F0"}},
        {{"bprom", "program", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "verify", "-f", "ihex", "rom"}, S{"rom.hex", "rom.bin"}},
        {{"bprom", "read", "--", "-"}, S{}},   // after --, a file name: none begins with '-' here
        {{"bprom", "blank", "rom"}, S{}},      // blank takes no file
        {{"bprom", "identify", "--"}, S{"--type", "--format", "--offset", "--dat", "--quiet", "--help"}},
        {{"bprom", "identify", "--dat", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "identify", "--dat", "=", "rom.b"}, S{"rom.bin"}},
        {{"bprom", "read", "--d"}, S{"--dat"}},
        {{"bprom", "map", "--"},
         S{"--type", "--format", "--offset", "--io-base", "--passes", "--empty-ok", "--margins", "--vcc-low", "--vcc-high",
           "--max-errors", "--log", "--serial", "--against", "--svg", "--quiet", "--help"}},
        {{"bprom", "map", "--vcc-l"}, S{"--vcc-low"}},
        {{"bprom", "map", "--svg", "x.svg", "rom.h"}, S{"rom.hex"}},
        {{"bprom", "map", "--against", "rom.b"}, S{"rom.bin"}},
    };
    for (const auto& c : cases) {
        // Brackets keep an empty word visible in a failure message: [bprom][read][-t][].
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        // EXPECT rather than ASSERT, so one failing case neither hides the later ones nor skips
        // the removal of the folder.
        EXPECT_EQ(complete(c.words, dir), c.want) << shown;
    }
    std::filesystem::remove_all(dir);
}
