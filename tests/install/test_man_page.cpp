// The man page against the program: every environment variable and every option that the
// built program's --help names is in the page, so the page cannot fall behind; and the page
// renders with no warning.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/file_content.h"
#include "support/run_command.h"

namespace {

struct HelpNames {
    std::set<std::string> variables, options;
};

bool is_variable(const std::string& word) { return std::regex_match(word, std::regex(R"([A-Z][A-Z0-9_]*(<[A-Z]>)?)")); }

// Variables: the names in the first column of an indented line ("  BPROM_CARD=sim|...",
// "  COMSPEC, SHELL") and every $NAME. Options: every -x and --word that stands on its own.
HelpNames help_names(const std::string& help) {
    HelpNames names;
    std::istringstream lines(help);
    static const std::regex column(R"(^ +(\S+(, \S+)*)( {2,}|$))");
    static const std::regex dollar(R"(\$([A-Z][A-Z0-9_]*))");
    static const std::regex option(R"((^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, column)) {
            std::istringstream items(m[1].str());
            for (std::string item; std::getline(items, item, ',');) {
                item.erase(0, item.find_first_not_of(' '));
                item = item.substr(0, item.find('='));
                if (is_variable(item)) names.variables.insert(item);
            }
        }
        for (std::sregex_iterator it(line.begin(), line.end(), dollar), end; it != end; ++it)
            names.variables.insert((*it)[1]);
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
            names.options.insert((*it)[2]);
    }
    return names;
}

// The page's text without comment lines and with the escapes that split or stand for what a
// reader sees: fonts (\fB, \f(CW, \f[I]), the zero-width \& and \%, \- for a hyphen, \e for a
// backslash.
std::string page_text(const std::string& roff) {
    std::istringstream lines(roff);
    std::string text;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(".\\\"", 0) != 0) text += line + "\n";
    text = std::regex_replace(text, std::regex(R"(\\f(\[[^\]]*\]|\(..|.))"), "");
    text = std::regex_replace(text, std::regex(R"(\\[&%])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\e)"), "\\");
    return text;
}

// The name as a whole word of the text: "BPROM_SIM" is not in "BPROM_SIM_DIP", "--io" not in
// "--io-base", "-f" not in "--format".
bool mentions(const std::string& text, const std::string& name) {
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t after = at + name.size();
        if ((at == 0 || !word(text[at - 1])) && (after == text.size() || !word(text[after]))) return true;
    }
    return false;
}


}  // namespace

// The reader of --help, on lines of the shapes a help text takes, so that a new variable or
// option cannot slip past the check below.
TEST(ManPage, HelpNamesAreFoundInEveryShapeOfLine) {
    const struct {
        const char* line;
        std::set<std::string> variables, options;
    } cases[] = {
        {"Usage: bprom [--help | --version]", {}, {"--help", "--version"}},
        {"  BPROM_CARD=sim|ports|none  the programmer card", {"BPROM_CARD"}, {}},
        {"  BPROM_DRIVE_<X>=DIR        folder of drive X:", {"BPROM_DRIVE_<X>"}, {}},
        {"  COMSPEC, SHELL             the command interpreter", {"COMSPEC", "SHELL"}, {}},
        {"                             $XDG_DATA_HOME/bprom/socket.chip); none: empty socket", {"XDG_DATA_HOME"}, {}},
        {"  -f, --format=FMT           file format", {}, {"-f", "--format"}},
        {"  --io-base HEX              the card's base (default from $BPROM_X_Y)", {"BPROM_X_Y"}, {"--io-base"}},
        {"Control program of the PC-based device programmer, x86-64 only", {}, {}},
        {"  read FILE                  read the chip into FILE", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const HelpNames names = help_names(c.line);
        EXPECT_EQ(names.variables, c.variables);
        EXPECT_EQ(names.options, c.options);
    }
}

TEST(ManPage, NamesEveryVariableAndOptionOfTheHelp) {
    const CommandResult help = run_command(shell_quote(BPROM_BINARY) + " --help");
    ASSERT_EQ(help.code, 0);
    const HelpNames names = help_names(help.out);
    // The help names at least these; without them the reader above has lost its way.
    for (const char* v : {"BPROM_CARD", "BPROM_DRIVE_<X>", "COMSPEC", "ESCDELAY", "XDG_DATA_HOME"})
        ASSERT_TRUE(names.variables.count(v)) << v << " not read from:\n" << help.out;
    ASSERT_TRUE(names.options.count("--help") && names.options.count("--version")) << help.out;

    const std::string roff = file_content(BPROM_MAN_PAGE);
    ASSERT_FALSE(roff.empty()) << BPROM_MAN_PAGE;
    const std::string text = page_text(roff);
    for (const auto& v : names.variables) EXPECT_TRUE(mentions(text, v)) << BPROM_MAN_PAGE " does not name " << v;
    for (const auto& o : names.options) EXPECT_TRUE(mentions(text, o)) << BPROM_MAN_PAGE " does not name " << o;
}

TEST(ManPage, RendersWithNoWarning) {
    if (run_command("command -v groff >/dev/null").code != 0) GTEST_SKIP() << "groff is not installed";
    const CommandResult r = run_command("groff -man -ww -z " + shell_quote(BPROM_MAN_PAGE) + " 2>&1");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
}
