// The command line's arguments: commands, options and their values, usage and help.
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/dos/text_scan.h"

namespace {

// The commands an option belongs to.
constexpr unsigned FOR_READ = 1, FOR_PROGRAM = 2, FOR_VERIFY = 4, FOR_BLANK = 8, FOR_CHECK = 16;
// tally, identify and list touch no card, but each has its own bit all the same: cli_parse tests
// an option's mask against the bit of the one command given.
constexpr unsigned FOR_TALLY = 32, FOR_IDENTIFY = 64, FOR_MAP = 128, FOR_LIST = 256;
// tally and list are left out, so --type and --quiet are refused there. --help and --version carry
// this mask too, but cli_parse answers them before it tests a mask.
constexpr unsigned FOR_ALL = FOR_READ | FOR_PROGRAM | FOR_VERIFY | FOR_BLANK | FOR_CHECK | FOR_IDENTIFY | FOR_MAP;
// blank has no FILE and tally's files are logs, so a file format or a file address has no meaning
// for them.
constexpr unsigned FOR_FILES = FOR_READ | FOR_PROGRAM | FOR_VERIFY | FOR_CHECK | FOR_IDENTIFY | FOR_MAP;
// map is left out because it uses the card only without FILE: an option for both adds FOR_MAP, and
// map_use settles which kind of map takes it.
constexpr unsigned FOR_CARD = FOR_READ | FOR_PROGRAM | FOR_VERIFY | FOR_BLANK;

// One row serves the parser, the usage text and the error messages. A new command needs a row, a
// CliCommand value and a bit of its own, and that bit in the mask of each option it accepts.
struct CommandEntry {
    const char* name;
    CliCommand command;
    unsigned bit;
    // Also true for the rows with many_files or file_optional: cli_parse looks for a missing
    // operand, and fills CliRequest::file, only where this is set.
    bool takes_file;
    // operand_name takes what follows the first blank as the operand's name, so the form "name
    // OPERAND" has to be kept.
    const char* synopsis;
    const char* meaning;
    bool many_files = false;   // one operand or more (LOG...)
    bool file_optional = false;   // [FILE]
};

// The order is that of the help. meant compares the starts of the names, so a new name that begins
// like another one takes the suggestion away from the letters they share.
constexpr CommandEntry COMMANDS[] = {
    {"read", CliCommand::read, FOR_READ, true, "read FILE", "read the chip into FILE, in two passes that must\nagree"},
    {"program", CliCommand::program, FOR_PROGRAM, true, "program FILE",
     "program the chip from FILE, then verify it at the\nlow and the high supply"},
    {"verify", CliCommand::verify, FOR_VERIFY, true, "verify FILE", "compare the chip with FILE"},
    {"blank", CliCommand::blank, FOR_BLANK, false, "blank", "check that every word of the chip is blank (0)"},
    {"check", CliCommand::check, FOR_CHECK, true, "check FILE", "describe FILE as a chip image; touches no card"},
    {"tally", CliCommand::tally, FOR_TALLY, true, "tally LOG...",
     "sum up production logs: runs, chips by result,\nyield, per image; touches no card", true},
    {"identify", CliCommand::identify, FOR_IDENTIFY, true, "identify FILE...",
     "name each FILE from the ROM lists that --dat\ngives; touches no card", true},
    {"map", CliCommand::map, FOR_MAP, true, "map [FILE]",
     "draw the chip's fuse map, read as read reads it;\nwith FILE, FILE's, which touches no card", false, true},
    {"list", CliCommand::list, FOR_LIST, false, "list",
     "the device types, one a line: maker, name, words x\nbits, supply, programming voltage, source"},
};

// Each value needs a row in OPTIONS and a case in apply_option. Without the case, apply_option
// would fall through to its last return and refuse the option with no reason in error.
enum class Opt {
    type,
    format,
    offset,
    io_base,
    no_verify,
    margins,
    no_margins,
    vcc_low,
    vcc_high,
    retries,
    passes,
    empty_ok,
    dry_run,
    force,
    clip,
    size_ok,
    max_errors,
    quiet,
    log,
    serial,
    json,
    dat,
    against,
    svg,
    help,
    version
};

// What an option of map is for: the chip read (map without FILE), FILE, or either.
enum class MapUse { either, chip, file };

struct OptionEntry {
    Opt opt;
    const char* long_name;
    char short_name;       // 0: none
    // Does two jobs: split_arguments decides by it whether to fetch a value, and the text itself
    // is printed in the help and in the "needs a value" message.
    const char* value;     // the form of its value, nullptr for a flag
    unsigned commands;     // the commands it belongs to (help and version: any, or none)
    const char* meaning;
    MapUse map_use = MapUse::either;
};

// The order is that of the help. map_use counts for map alone; a row that leaves it out is
// accepted by map with and without FILE, provided FOR_MAP is in its mask.
constexpr OptionEntry OPTIONS[] = {
    {Opt::type, "type", 't', "NAME", FOR_ALL,
     "the device type, in any case (default: the one that\nbprom.DAT of the current directory selects, as the\n"
     "screens use it; bprom list lists them)"},
    {Opt::format, "format", 'f', "bin|ihex|srec", FOR_FILES, "file format (default: by extension or content)",
     MapUse::file},
    {Opt::offset, "offset", 0, "HEX", FOR_FILES, "the file address of chip word 0 (default 0)", MapUse::file},
    {Opt::io_base, "io-base", 0, "HEX", FOR_CARD | FOR_MAP,
     "the card's I/O base, 200 to 2F0 (default: bprom.DAT\nof the current directory, else 2E0)", MapUse::chip},
    {Opt::no_verify, "no-verify", 0, nullptr, FOR_PROGRAM, "program: no final verify at any supply"},
    {Opt::margins, "margins", 0, nullptr, FOR_VERIFY | FOR_MAP,
     "verify: compare at the nominal supply, then at the\nlow and the high one; map: read the chip at these\n"
     "too and show the fuses that read otherwise there", MapUse::chip},
    {Opt::no_margins, "no-margins", 0, nullptr, FOR_PROGRAM,
     "program: the final verify at the nominal supply\nonly, not at the low and the high one"},
    {Opt::vcc_low, "vcc-low", 0, "V", FOR_VERIFY | FOR_PROGRAM | FOR_MAP,
     "the low supply of the margin verify, 4.0 to 4.9 V\n(default 4.5); for verify and map it implies --margins",
     MapUse::chip},
    {Opt::vcc_high, "vcc-high", 0, "V", FOR_VERIFY | FOR_PROGRAM | FOR_MAP,
     "the high supply of the margin verify, 5.1 to 6.0 V\n(default 5.5); for verify and map it implies --margins",
     MapUse::chip},
    {Opt::retries, "retries", 0, "N", FOR_PROGRAM,
     "program: extra pulses, 0 to 9 (default 2), for a\nfuse that still reads intact after its pulse or at\nthe low or the high supply"},
    {Opt::passes, "passes", 0, "N", FOR_READ | FOR_MAP,
     "read, map: whole reads of the chip, 1 to 9 (default\n2); a word the passes read differently is named",
     MapUse::chip},
    {Opt::empty_ok, "empty-ok", 0, nullptr, FOR_READ | FOR_MAP,
     "read, map: a chip that reads F in every word (an\nempty socket, or every fuse blown) is read as any\nother, exit 0",
     MapUse::chip},
    {Opt::dry_run, "dry-run", 0, nullptr, FOR_PROGRAM,
     "program: every check and what would be blown,\nwithout a single programming pulse"},
    {Opt::force, "force", 0, nullptr, FOR_PROGRAM,
     "program: an image whose bits 4-7 vary from byte to\nbyte (text, an 8-bit image) all the same, bits 0-3"},
    {Opt::clip, "clip", 0, nullptr, FOR_PROGRAM,
     "program: a file with data outside the chip (after\n--offset) all the same: the data that fits"},
    {Opt::size_ok, "size-ok", 0, nullptr, FOR_PROGRAM,
     "program: a binary file longer or shorter than the\nchip all the same; the words it lacks stay blank"},
    {Opt::max_errors, "max-errors", 0, "N", FOR_READ | FOR_PROGRAM | FOR_VERIFY | FOR_BLANK | FOR_MAP,
     "difference lines (and read's and map's unstable\nwords) listed (default 16; 0 lists all)", MapUse::chip},
    {Opt::quiet, "quiet", 'q', nullptr, FOR_ALL, "no progress and no summary (warnings and errors\nstill print)"},
    {Opt::log, "log", 0, "FILE", FOR_CARD | FOR_MAP,
     "append one JSON line about the run to FILE, a\nproduction log (default: BPROM_LOG)", MapUse::chip},
    {Opt::serial, "serial", 0, "TEXT", FOR_CARD | FOR_MAP,
     "the chip's serial, for the log and a last line\n'bprom: TEXT RESULT' even with -q (default:\nBPROM_SERIAL)",
     MapUse::chip},
    {Opt::json, "json", 0, nullptr, FOR_TALLY, "tally: the summary as one JSON object"},
    {Opt::dat, "dat", 0, "LIST", FOR_IDENTIFY | FOR_READ,
     "identify, read: a ROM list (Logiqx XML: a ROM\nmanager's DAT, a software list; may be gzipped) to\nname the image from; may be given several times;\n- is standard input"},
    {Opt::against, "against", 0, "IMAGE", FOR_MAP, "map: colour each fuse as IMAGE wants it"},
    {Opt::svg, "svg", 0, "FILE", FOR_MAP, "map: also write the map as an SVG picture to FILE"},
    {Opt::help, "help", 'h', nullptr, FOR_ALL, "this help, then exit"},
    {Opt::version, "version", 0, nullptr, FOR_ALL, "the version, then exit"},
};

std::string option_name(const OptionEntry& o) { return std::string("--") + o.long_name; }

// The whole name must match, case included; a shortened name finds nothing here and at best earns
// a suggestion from meant.
const OptionEntry* long_option(const std::string& name) {
    for (const OptionEntry& o : OPTIONS)
        if (name == o.long_name) return &o;
    return nullptr;
}

const OptionEntry* short_option(char c) {
    for (const OptionEntry& o : OPTIONS)
        if (o.short_name && o.short_name == c) return &o;
    return nullptr;
}

// The operand a command's synopsis names: FILE, LOG.
std::string operand_name(const CommandEntry& c) {
    // "tally LOG..." gives at 6 and end 9, so LOG; "read FILE" has neither a dot nor a second
    // blank after at, so the rest of the text is the name.
    const std::string_view s(c.synopsis);
    const size_t at = s.find(' ') + 1, end = s.find_first_of(". ", at);
    return std::string(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

const CommandEntry* command_named(const std::string& name) {
    for (const CommandEntry& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

// " (did you mean 'program'?)" when the word is the start of one name of the table only; a
// script must spell its names out, but a person is helped to the one meant.
template <class Entry, size_t N, class Name>
std::string meant(const std::string& word, const Entry (&table)[N], Name name_of, const char* prefix) {
    // The first match is kept while the search goes on, because a second one makes the word
    // ambiguous: "dr" leads to --dry-run, but "no" fits both --no-verify and --no-margins and
    // suggests nothing.
    const char* found = nullptr;
    for (const Entry& e : table) {
        const char* n = name_of(e);
        // An empty word is the start of every name. It can come from an empty argument or from
        // "--=x", and gets no suggestion.
        if (word.empty() || std::strncmp(n, word.c_str(), word.size()) != 0) continue;
        if (found) return "";
        found = n;
    }
    return found ? std::string(" (did you mean '") + prefix + found + "'?)" : "";
}

// A hexadecimal number, all of the text, with an optional 0x; no sign, no blanks.
bool parse_hex(const std::string& text, uint32_t& out) {
    HexNumber n;
    // Sign and leading blank are refused here, before the general number reader sees the text.
    if (text.empty() || is_space(text[0]) || text[0] == '+' || text[0] == '-') return false;
    // The number has to end where the text ends, so trailing characters refuse the whole value.
    // out is written only after every test has passed, which keeps the default on a refusal.
    if (!hex_number_read(text, n) || n.end != text.size() || n.above_32_bits) return false;
    out = n.low32;
    return true;
}

// A decimal number, all of the text, at most max.
bool parse_decimal(const std::string& text, long max, int& out) {
    // Nine digits at most keep v below 1000000000, which fits a 32-bit long and an int, so the sum
    // below cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    out = static_cast<int>(v);
    return true;
}

// A supply in volts with at most one decimal ("4", "4.5"), all of the text, as tenths of a volt
// from min to max.
bool parse_supply(const std::string& text, int16_t min, int16_t max, int16_t& out) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Whole tenths avoid the rounding of a floating-point volt: "4" gives 40 and "4.5" gives 4 *
    // 10 + 5 = 45. "4.50", ".5" and "10" fit neither form and are refused.
    int tenths = 0;
    if (text.size() == 1 && digit(text[0]))
        tenths = (text[0] - '0') * 10;
    else if (text.size() == 3 && digit(text[0]) && text[1] == '.' && digit(text[2]))
        tenths = (text[0] - '0') * 10 + (text[2] - '0');
    else
        return false;
    if (tenths < min || tenths > max) return false;
    out = static_cast<int16_t>(tenths);
    return true;
}

// The reverse of parse_supply for a message: 45 prints as 4.5 (45 / 10 and 45 % 10), and 40 as
// 4.0.
std::string supply_range(int16_t min, int16_t max) {
    return std::to_string(min / 10) + "." + std::to_string(min % 10) + " to " + std::to_string(max / 10) + "." +
           std::to_string(max % 10);
}

// "MH74S571 or MH74S287": the names of the library's types, for a refusal.
std::string type_names() {
    // Collected from the library at the time of the refusal, so the message follows whatever types
    // it holds.
    std::vector<std::string> names;
    for (const Manufacturer& m : g_device.library)
        for (int16_t t = 0; t < m.type_count; ++t) names.push_back(m.types[t].name);
    return list_text(names, " or ");
}

// One option with its value into the request; false with the reason in error.
bool apply_option(const OptionEntry& o, const std::string& value, CliRequest& r, std::string& error) {
    // In "return error = ..., false", here and in the rest of the file, the comma operator first
    // stores the message and then yields false as the result.
    const std::string name = option_name(o);
    switch (o.opt) {
    case Opt::type: {
        int16_t m = 0, t = 0;
        if (!library_find(value, m, t))
            return error = name + " must be " + type_names() + " (in any case), not '" + value + "'", false;
        // The library's own spelling is stored, not the user's, so a name typed in another case
        // reaches the request in the one form.
        r.type = g_device.library[static_cast<size_t>(m)].types[t].name;
        return true;
    }
    case Opt::format:
        if (value == "bin") r.format = FileFormat::binary;
        else if (value == "ihex") r.format = FileFormat::intel;
        else if (value == "srec") r.format = FileFormat::motorola;
        else return error = name + " must be bin, ihex or srec, not '" + value + "'", false;
        return true;
    case Opt::offset:
        if (!parse_hex(value, r.offset))
            return error = name + " must be a hexadecimal address from 0 to FFFFFFFF, not '" + value + "'", false;
        return true;
    case Opt::io_base: {
        uint32_t base = 0;
        // The last test wants a multiple of 0x10: 2E0 passes, 2E8 does not. The upper limit also
        // makes the cast to 16 bits below lossless.
        if (!parse_hex(value, base) || base < 0x200 || base > 0x2F0 || base % 0x10)
            return error = name + " must be one of the card bases 200, 210, ... 2F0 (hexadecimal), not '" + value + "'",
                   false;
        r.io_base = static_cast<uint16_t>(base);
        return true;
    }
    case Opt::retries:
        if (!parse_decimal(value, RETRIES_MAX, r.retries))
            return error = name + " must be a number from 0 to " + std::to_string(RETRIES_MAX) + ", not '" +
                           value + "'",
                   false;
        return true;
    case Opt::passes:
        // parse_decimal has no lower limit, so 0 gets through it into r.passes and is refused by
        // the second test. r is cli_parse's local request, so the 0 does not reach the caller.
        if (!parse_decimal(value, READ_PASSES_MAX, r.passes) || r.passes < 1)
            return error = name + " must be a number from 1 to " + std::to_string(READ_PASSES_MAX) + ", not '" +
                           value + "'",
                   false;
        return true;
    case Opt::max_errors:
        // The limit is the largest number of nine digits, the most parse_decimal takes, so the
        // length of the text is what bounds it.
        if (!parse_decimal(value, 999999999, r.max_errors))
            return error = name + " must be a number (0 lists all), not '" + value + "'", false;
        return true;
    case Opt::vcc_low:
    case Opt::vcc_high: {
        const bool low = o.opt == Opt::vcc_low;
        const int16_t min = low ? VCC_LOW_MIN : VCC_HIGH_MIN, max = low ? VCC_LOW_MAX : VCC_HIGH_MAX;
        // The conditional picks the field itself, not a copy of its value, so parse_supply writes
        // straight into the request.
        if (!parse_supply(value, min, max, low ? r.vcc_low : r.vcc_high))
            return error = name + " must be a supply from " + supply_range(min, max) +
                           " V, with at most one decimal, not '" + value + "'",
                   false;
        // Notes that a supply was named, even one equal to the default; supplies_agree acts on it
        // once all options are known.
        r.supply_given = true;
        return true;
    }
    case Opt::no_verify: r.no_verify = true; return true;
    case Opt::margins: r.margins = true; return true;
    case Opt::no_margins: r.no_margins = true; return true;
    case Opt::dry_run: r.dry_run = true; return true;
    case Opt::force: r.force = true; return true;
    case Opt::clip: r.clip = true; return true;
    case Opt::size_ok: r.size_ok = true; return true;
    case Opt::empty_ok: r.empty_ok = true; return true;
    case Opt::quiet: r.quiet = true; return true;
    case Opt::log:
        if (value.empty()) return error = name + " needs a file name", false;
        r.log = value;
        return true;
    case Opt::serial:
        // The check writes the reason itself and begins it with the option's name, which is passed
        // in for that.
        if (!cli_serial_check(value, name.c_str(), error)) return false;
        r.serial = value;
        return true;
    case Opt::json: r.json = true; return true;
    case Opt::dat:
    case Opt::against:
    case Opt::svg:
        if (value.empty()) return error = name + " needs a file name", false;
        // Each --dat adds a list, in the order given. The other options with a value overwrite it
        // when repeated, so of --svg a --svg b the last, b, counts.
        if (o.opt == Opt::dat) r.dat.push_back(value);
        else (o.opt == Opt::against ? r.against : r.svg) = value;
        return true;
    case Opt::help: r.help = true; return true;
    case Opt::version: r.version = true; return true;
    }
    return false;
}

// An option as found on the command line, not yet checked against the command. option points into
// the static OPTIONS table and is not null, since split_arguments refuses an unknown name before
// it builds one.
struct GivenOption {
    const OptionEntry* option;
    std::string value;
    std::string as_written;   // for messages: "-f", "--format"
};

// Options and operands apart, in the order given. False with the reason in error.
bool split_arguments(const std::vector<std::string>& args, std::vector<GivenOption>& options,
                     std::vector<std::string>& operands, std::string& error) {
    // Once "--" has been seen every later argument is an operand, so a file named -q can be given
    // as "-- -q".
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The length test makes a lone "-" an operand, as it stands for standard input or output.
        // An empty argument is one too, and the test keeps a[1] below within the text.
        if (options_done || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a[1] == '-') {
            // The first = parts name and value, so --serial=a=b has the value a=b. For --passes=3,
            // eq is 8, the name is the 6 characters from position 2, and the value starts at 9.
            const size_t eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionEntry* o = long_option(name);
            const std::string written = "--" + name;
            if (!o)
                return error = "unknown option '" + written + "'" +
                               meant(name, OPTIONS, [](const OptionEntry& e) { return e.long_name; }, "--"),
                       false;
            GivenOption g{o, "", written};
            if (o->value) {
                // A value after = wins even when empty; apply_option judges it later. Otherwise
                // the next argument is taken as it stands, even one that starts with a dash, so
                // "--dat -" means standard input and "--log -q" a log named -q.
                if (eq != std::string::npos)
                    g.value = a.substr(eq + 1);
                else if (i + 1 < args.size())
                    g.value = args[++i];
                else
                    return error = "option '" + written + "' needs a value (" + o->value + ")", false;
            } else if (eq != std::string::npos) {
                // Refused rather than ignored, so that --quiet=no does not turn quiet on.
                return error = "option '" + written + "' takes no value", false;
            }
            options.push_back(g);
            continue;
        }
        // Short options, several flags in one word (-qh), the last one may take its value
        // from the rest of the word (-fihex) or from the next argument (-f ihex).
        for (size_t k = 1; k < a.size(); ++k) {
            const OptionEntry* o = short_option(a[k]);
            const std::string written = std::string("-") + a[k];
            if (!o) return error = "unknown option '" + written + "'", false;
            GivenOption g{o, "", written};
            // An option with a value ends the word: in -qf ihex, q is stored as a flag, then f
            // finds nothing after it and takes the next argument. The = has no special role here,
            // so -f=ihex has the value "=ihex".
            if (o->value) {
                if (k + 1 < a.size())
                    g.value = a.substr(k + 1);
                else if (i + 1 < args.size())
                    g.value = args[++i];
                else
                    return error = "option '" + written + "' needs a value (" + o->value + ")", false;
                options.push_back(g);
                break;
            }
            options.push_back(g);
        }
    }
    return true;
}

// map reads the chip, or FILE: an option of the other is refused, so that none is taken for
// what it does not do.
bool map_use_agrees(const CliRequest& r, const GivenOption& g, std::string& error) {
    // Relies on r.command and r.file being set already, so cli_parse takes the operands before it
    // goes through the options.
    if (r.command != CliCommand::map || g.option->map_use == MapUse::either) return true;
    if (g.option->map_use == MapUse::chip && !r.file.empty())
        return error = g.as_written + " is for the chip read: map FILE reads no chip", false;
    if (g.option->map_use == MapUse::file && r.file.empty())
        return error = g.as_written + " is for FILE: map without FILE reads the chip", false;
    return true;
}

// --vcc-low and --vcc-high choose the margin passes: verify and map run them, and program refuses
// them when it is told to run none.
bool supplies_agree(CliRequest& r, std::string& error) {
    if (!r.supply_given) return true;
    // A supply without --margins would otherwise have no pass to act on, so for these two commands
    // it turns the margin passes on.
    if (r.command == CliCommand::verify || r.command == CliCommand::map) r.margins = true;
    // Called after the last option, so the order on the command line does not matter: --no-verify
    // is found whether it comes before or after --vcc-low. With both flags given, the message
    // names --no-verify.
    if (r.command == CliCommand::program && (r.no_margins || r.no_verify))
        return error = std::string("--vcc-low and --vcc-high choose the margin verify, which ") +
                       (r.no_verify ? "--no-verify" : "--no-margins") + " leaves out",
               false;
    return true;
}

}  // namespace

// --no-verify outweighs --no-margins when both are given; with neither, the final verify runs at
// the margins as well.
FinalVerify cli_final_verify(const CliRequest& request) {
    if (request.no_verify) return FinalVerify::none;
    return request.no_margins ? FinalVerify::nominal : FinalVerify::margins;
}

// Splits the arguments, settles the command and its operands, then applies the options and checks
// how they go together; the first failure ends it. All of it works on a local request, so out
// changes only on success and a refused command line leaves the caller's request as it was.
bool cli_parse(const std::vector<std::string>& args, CliRequest& out, std::string& error) {
    CliRequest r;
    std::vector<GivenOption> options;
    std::vector<std::string> operands;
    if (!split_arguments(args, options, operands, error)) return false;
    // --help and --version answer whatever else is given.
    for (const GivenOption& g : options) {
        // Looked for before the command, so "bprom --help" needs none and "bprom read --help" does
        // not ask for FILE. split_arguments has already run, so an unknown option or a missing
        // value is still an error.
        if (g.option->opt == Opt::help) r.help = true;
        if (g.option->opt == Opt::version) r.version = true;
    }
    if (r.help || r.version) {
        out = r;
        return true;
    }
    if (operands.empty()) return error = "no command given", false;
    // The command is the first operand, not the first argument, so options may stand before it:
    // "bprom -q read FILE".
    const CommandEntry* c = command_named(operands[0]);
    if (!c)
        return error = "unknown command '" + operands[0] + "'" +
                       meant(operands[0], COMMANDS, [](const CommandEntry& e) { return e.name; }, ""),
               false;
    r.command = c->command;
    // With map and no operand the block is skipped and r.file stays empty. That is the mark of a
    // chip read, which map_use_agrees and cli_uses_card look for.
    if (c->takes_file && (operands.size() >= 2 || !c->file_optional)) {
        if (operands.size() < 2)
            return error = std::string(c->name) + ": " + operand_name(*c) + " is missing", false;
        r.file = operands[1];
    }
    // Takes every operand after the command; for these commands r.file holds the first of them as
    // well.
    if (c->many_files) r.files.assign(operands.begin() + 1, operands.end());
    // The count includes the command itself: "read a b" has 3 operands where 2 are wanted, so
    // operands[2], b, is named. A command with many files wants as many as there are and cannot
    // have one too many.
    const size_t wanted = c->many_files ? operands.size() : c->takes_file ? 2 : 1;
    if (operands.size() > wanted)
        return error = std::string(c->name) + ": unexpected operand '" + operands[wanted] + "'", false;
    for (const GivenOption& g : options) {
        // The mask comes first, so an option of another command is refused as such before its
        // value is looked at. "map FILE --margins" passes the mask and is stopped by
        // map_use_agrees.
        if (!(g.option->commands & c->bit))
            return error = g.as_written + " is not an option of " + c->name, false;
        if (!apply_option(*g.option, g.value, r, error)) return false;
        if (!map_use_agrees(r, g, error)) return false;
    }
    if (!supplies_agree(r, error)) return false;
    // Without a list identify has nothing to name a file from. read takes --dat too, but does its
    // work without it.
    if (r.command == CliCommand::identify && r.dat.empty())
        return error = "identify: no ROM list given (--dat LIST)", false;
    // Standard input is read once, as one list or one file (read's FILE is its output).
    if (std::count(r.dat.begin(), r.dat.end(), "-") + std::count(r.files.begin(), r.files.end(), "-") > 1)
        return error = std::string(c->name) + ": standard input (-) can be read only once", false;
    out = r;
    return true;
}

// map depends on FILE; of the rest, the four commands listed work without a card. Options play no
// part: program with --dry-run still counts as using it.
bool cli_uses_card(const CliRequest& request) {
    if (request.command == CliCommand::map) return request.file.empty();
    return request.command != CliCommand::check && request.command != CliCommand::tally &&
           request.command != CliCommand::identify && request.command != CliCommand::list;
}

bool cli_serial_check(const std::string& serial, const char* what, std::string& error) {
    // what names the source of the text in the message, so the same check can serve a serial that
    // did not come from the option.
    if (serial.empty()) return error = std::string(what) + " needs a text", false;
    for (size_t i = 0; i < serial.size();) {
        const auto c = static_cast<unsigned char>(serial[i]);
        // n is the length of the character in bytes, one for ASCII. A length of 0 marks a
        // malformed sequence and is refused below, so i moves on in each round and the loop ends.
        size_t n = c < 0x80 ? 1 : utf8_sequence(serial, i);
        // The C1 controls take two bytes in UTF-8 (U+0085 is C2 85), so comparing the single byte
        // c finds only the ASCII ones and DEL.
        const bool control = c < 0x20 || c == 0x7F || c1_control_at(serial, i);
        if (n == 0 || control)
            return error = std::string(what) + " must be printable UTF-8 text, without control characters", false;
        i += n;
    }
    return true;
}

// The text belongs to the static table, so the pointer stays valid and must not be freed. A value
// without a row gives an empty string, not a null pointer.
const char* cli_command_name(CliCommand command) {
    for (const CommandEntry& c : COMMANDS)
        if (c.command == command) return c.name;
    return "";
}

std::string usage_table_line(const std::string& left, const char* meaning) {
    constexpr size_t COLUMN = 29;   // where the meanings start
    std::string text = "  " + left;
    // At least two blanks part the columns. "read FILE" makes 11 characters with its indent and
    // gets 18 blanks; "-f, --format=bin|ihex|srec" makes 28, too many for the column, so its
    // meaning follows after two blanks, one place further right.
    text += text.size() + 2 <= COLUMN ? std::string(COLUMN - text.size(), ' ') : "  ";
    // Each word where it fits in HELP_WIDTH; one that does not goes on under the column.
    size_t line_start = 0;
    // True while the current line has no word of its meaning yet. It suppresses the blank before
    // the first word and a line break that would leave the line empty.
    bool line_empty = true;
    for (const char* m = meaning; *m;) {
        // A newline in the table's text always breaks. line_start is then set back by the blanks
        // just added, so that they count towards the width.
        if (*m == '\n') {
            text += "\n" + std::string(COLUMN, ' ');
            line_start = text.size() - COLUMN;
            line_empty = true;
            ++m;
            continue;
        }
        const char* end = m;
        while (*end && *end != ' ' && *end != '\n') ++end;
        const size_t word = static_cast<size_t>(end - m);
        // Width so far, one blank and the word. A word too long for any line is still printed,
        // alone on its own: after the break line_empty is true, and no second break follows.
        if (!line_empty && text.size() - line_start + 1 + word > HELP_WIDTH) {
            text += "\n" + std::string(COLUMN, ' ');
            line_start = text.size() - COLUMN;
            line_empty = true;
        }
        if (!line_empty) text += ' ';
        text.append(m, word);
        line_empty = false;
        m = end;
        while (*m == ' ') ++m;
    }
    return text + "\n";
}

// The lists of commands and options come from COMMANDS and OPTIONS, so a new row shows up here by
// itself; the sentences about FILE between them are fixed text.
std::string cli_usage() {
    std::string text =
        "Usage: bprom                        the interactive program\n"
        "       bprom COMMAND [OPTION]... [FILE]\n"
        "       bprom --help | --version\n"
        "Control program of the PC-based device programmer, bipolar PROM section.\n"
        "\nCommands:\n";
    for (const CommandEntry& c : COMMANDS) text += usage_table_line(c.synopsis, c.meaning);
    text += "FILE may be -: standard input for program, verify, check, identify and map,\n"
            "standard output for read (binary unless -f says otherwise).\n"
            "\nOptions, before or after FILE (a value after = or as the next argument;\n-- ends them):\n";
    for (const OptionEntry& o : OPTIONS) {
        // Builds the left column: "-t, --type=NAME" for a row with a short name and a value,
        // "--dry-run" for one with neither.
        std::string left = o.short_name ? std::string("-") + o.short_name + ", " : std::string();
        left += option_name(o);
        if (o.value) left += std::string("=") + o.value;
        text += usage_table_line(left, o.meaning);
    }
    return text;
}

// The exit statuses named here have to agree with the CLI_ codes and with cli_finish_output.
// environment_lines comes from the caller and ends the text unchanged.
std::string cli_help(const std::string& environment_lines) {
    return cli_usage() +
           "\nExit status: 0 success; 1 the chip does not match (at any supply), is not\n"
           "blank, reads differently from pass to pass (for map --margins: or at the low\n"
           "or the high supply), reads F in every word (read and map, unless --empty-ok),\n"
           "or cannot be programmed as asked (used, unstable, fuses that did not blow, no\n"
           "fuse blown in its first words);\n"
           "2 a usage error, a file that cannot be read or written or holds a bad record,\n"
           "output that could not be written whole, or an image for program that is not a\n"
           "4-bit image or does not fit the chip; 3 no card at the base, the card in use by\n"
           "another program, no permission for the ports, a programming pulse over 10 ms,\n"
           "or the hardware reported a fault; 128+n stopped by signal n.\n"
           "\nEnvironment (the interactive program and the commands alike):\n" +
           environment_lines;
}

// True means request is filled and there is work to do. False means the run is over, after an
// error, the help or the version, and code holds the exit status; on true code is left alone.
bool cli_start(const std::vector<std::string>& args, CliStreams& io, CliRequest& request, int& code,
               const std::string& environment_lines) {
    std::string error;
    if (!cli_parse(args, request, error)) {
        cli_message(io.err, error);
        cli_write(io.err, CLI_TRY_HELP);
        // The status goes through cli_finish_output, so help or a version that could not be
        // written does not end as a success.
        code = cli_finish_output(io, CLI_USAGE);
        return false;
    }
    if (request.help) {
        cli_write(io.out, cli_help(environment_lines));
        code = cli_finish_output(io, CLI_SUCCESS);
        return false;
    }
    if (request.version) {
        cli_write(io.out, "bprom " BPROM_VERSION "\n");
        code = cli_finish_output(io, CLI_SUCCESS);
        return false;
    }
    return true;
}

// Turns the status of the work into that of the process; it has to come after the last output, as
// it flushes both streams and then asks whether a write failed.
int cli_finish_output(CliStreams& io, int code) {
    cli_flush(io.out);
    cli_flush(io.err);
    // Read after the flushes, since a failed write of buffered text may not show before them.
    const int out = cli_take_write_error(io.out), err = cli_take_write_error(io.err);
    if (!out && !err) return code;
    // The reader of a pipe has gone, as with "| head": the status is the one a shell reports for a
    // program that SIGPIPE ended, 128 + 13 = 141 on Linux, and no message is printed.
    if (out == EPIPE || err == EPIPE) return 128 + SIGPIPE;
    if (out) {
        // Only a failure of standard output is reported in words; when standard error is the
        // stream that failed, the status alone has to tell.
        cli_message(io.err, io.out_closed ? std::string("(standard output) is closed: its output was not written")
                                          : std::string("(standard output): cannot write: ") + std::strerror(out));
        cli_flush(io.err);
    }
    // Lost output raises a lower status to CLI_USAGE, so neither a success nor a mismatch is
    // reported as if its text had arrived; a higher status, such as a card fault, is kept.
    return code > CLI_USAGE ? code : CLI_USAGE;
}

// The whole of a command-line run: cli_start either answers by itself and supplies the status, or
// hands over a checked request to be executed.
int cli_run(const std::vector<std::string>& args, CliStreams& io, const std::string& environment_lines) {
    CliRequest request;
    int code = 0;
    if (!cli_start(args, io, request, code, environment_lines)) return code;
    return cli_execute(request, io);
}
