/*
 * Reads production logs line by line and sums their runs up as text or JSON. Each line of a log is
 * parsed as JSON and becomes either a run, filed under its command and image, or a line that is
 * not a run, counted with its reason. One Tally gathers all the logs in the order given, and that
 * order matters: a chip's result is that of the last run read for its serial. Both output forms
 * draw on the finished Tally, after the warnings have gone to standard error.
 */
#include "cli/cli_tally.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_json.h"
#include "cli/cli_results.h"
#include "cli/cli_text.h"
#include "platform/process/signals.h"

namespace {

// A line left out of the runs, kept for the warnings and the JSON list; just the first
// TALLY_LINES_NAMED of them are kept.
struct NotARun {
    std::string log;   // as named in messages
    uint64_t line;
    std::string why;
};

// A later run overwrites the result but does not clear stressed, so a chip that was stressed once
// and then verified well still counts as stressed.
struct Chip {
    std::string result;   // of its last run
    bool stressed = false;   // any of its runs
};

// The longest pulse and where it was: the chip's serial, else the log and line.
struct Longest {
    // Below zero means no pulse was reported yet, and the output leaves the line or members out
    // while it is so.
    double ms = -1;
    std::string at;
    void take(double v, const std::string& where) {
        // On a tie the first place seen stays.
        if (v <= ms) return;
        ms = v;
        at = where;
    }
};

// The runs of one command on one image.
struct Group {
    // The command and sha1 are the group's key; file and crc32 are the first non-empty ones its
    // runs gave, so one image logged under two file names shows the first name.
    std::string command, file, crc32, sha1;
    uint64_t runs = 0;
    // Appended to and not reordered, because by_serial holds indexes into it. A run without a
    // serial adds a chip that by_serial does not know.
    std::vector<Chip> chips;                   // in the order first seen
    std::map<std::string, size_t> by_serial;   // a serial's chip
    Longest longest;
};

struct LogRead {
    std::string name;
    uint64_t lines = 0;
};

// Each line is counted in lines and then in exactly one of runs and not_runs, so the two add up to
// lines. The first and last times keep the log's own text for output, with their keys beside them
// for comparing.
struct Tally {
    std::vector<LogRead> logs;
    uint64_t lines = 0, runs = 0, not_runs = 0;
    std::vector<NotARun> named;
    std::string first_time, last_time, first_key, last_key;
    Longest longest;
    std::vector<Group> groups;
};

// A key that orders the log's times ("2026-12-29T18:04:05.123Z", also with whole seconds as
// earlier versions wrote them): the date and time, then the fraction to nine digits. False for
// a text of another form.
bool time_key(const std::string& t, std::string& key) {
    // In this form d stands for a digit, and any other character for itself.
    static const char FORM[] = "dddd-dd-ddTdd:dd:dd";
    constexpr size_t N = sizeof FORM - 1;
    if (t.size() < N + 1 || t.back() != 'Z') return false;
    for (size_t i = 0; i < N; ++i)
        if (FORM[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != FORM[i]) return false;
    std::string fraction;
    if (t.size() > N + 1) {
        // After the point come one to nine digits and the Z: N + 2 characters would be a point
        // without digits, and more than N + 11 would be over nine digits.
        if (t[N] != '.' || t.size() == N + 2 || t.size() > N + 11) return false;
        fraction = t.substr(N + 1, t.size() - N - 2);
        for (char c : fraction)
            if (c < '0' || c > '9') return false;
    }
    // Padding makes plain string order the order of time: "05Z" becomes "05.000000000" and
    // "05.123Z" becomes "05.123000000". Compared as written, "05Z" would sort after "05.123Z",
    // since Z comes after the point.
    fraction.resize(9, '0');
    key = t.substr(0, N) + "." + fraction;
    return true;
}

// Counts the line in any case but stores its details just up to the cap, so a large file that is
// no log cannot fill memory with reasons.
void not_a_run(Tally& t, const std::string& log, uint64_t line, const std::string& why) {
    ++t.not_runs;
    if (t.named.size() < TALLY_LINES_NAMED) t.named.push_back({log, line, why});
}

// Finds the group or appends it, which gives groups the order first seen. The reference points
// into a vector, so it holds until the next call that adds a group. Runs without an image hash
// pass an empty sha1 and share one group per command.
Group& group_of(Tally& t, const std::string& command, const std::string& sha1) {
    for (Group& g : t.groups)
        if (g.command == command && g.sha1 == sha1) return g;
    t.groups.emplace_back();
    Group& g = t.groups.back();
    g.command = command;
    g.sha1 = sha1;
    return g;
}

// A run whose time is missing or of another form still counts as a run; it just does not move the
// range. Logs may be given in any order, as both ends are compared by key.
void take_time(Tally& t, const std::string* time) {
    std::string key;
    if (!time || !time_key(*time, key)) return;
    if (t.first_key.empty() || key < t.first_key) t.first_key = key, t.first_time = *time;
    if (t.last_key.empty() || key > t.last_key) t.last_key = key, t.last_time = *time;
}

void take_run(Tally& t, const JsonValue& run, const std::string& command, const std::string& result,
              const std::string& where) {
    ++t.runs;
    take_time(t, run.member_string("time"));
    const std::string* sha1 = run.member_string("file_sha1");
    Group& g = group_of(t, command, sha1 ? *sha1 : "");
    ++g.runs;
    if (const std::string* crc = run.member_string("file_crc32"); crc && g.crc32.empty()) g.crc32 = *crc;
    if (const std::string* file = run.member_string("file"); file && g.file.empty()) g.file = *file;
    const std::string* serial = run.member_string("serial");
    // The index the next new chip will get; it stands for a run without a serial, which cannot be
    // matched to an earlier chip.
    size_t chip = g.chips.size();
    if (serial) {
        // The emplace leaves an existing serial's entry alone. For serials A, B, A the first two
        // get chips 0 and 1, and the third finds 0 with added false, so no chip is appended.
        const auto [at, added] = g.by_serial.emplace(*serial, g.chips.size());
        chip = at->second;
        if (added) g.chips.emplace_back();
    } else {
        g.chips.emplace_back();
    }
    g.chips[chip].result = result;
    // The log's own flag must be a JSON boolean true to count; a result of pulse_too_long marks
    // the chip even without the flag.
    const JsonValue* stressed = run.member("stressed");
    if ((stressed && stressed->kind == JsonValue::Kind::boolean && stressed->boolean) ||
        result == run_result_word(RunResult::pulse_too_long))
        g.chips[chip].stressed = true;
    if (const double* ms = run.member_number("longest_pulse_ms")) {
        const std::string at = serial ? *serial : where;
        g.longest.take(*ms, at);
        t.longest.take(*ms, at);
    }
}

// One line of a log: a run, or a line that is not one.
void take_line(Tally& t, const std::string& log, uint64_t n, const std::string& text, bool too_long) {
    // Counted before the checks, so lines that are rejected are in the total too.
    ++t.lines;
    if (too_long) return not_a_run(t, log, n, strprintf("longer than %zu bytes", JSON_MAX_TEXT));
    if (text.empty()) return not_a_run(t, log, n, "an empty line");
    JsonValue v;
    std::string error;
    if (!json_parse(text, v, error)) return not_a_run(t, log, n, "not valid JSON (" + error + ")");
    const std::string* command = v.member_string("command");
    const std::string* result = v.member_string("result");
    if (!command || !result) return not_a_run(t, log, n, "no command and result: not a run");
    take_run(t, v, *command, *result, strprintf("%s:%llu", log.c_str(), static_cast<unsigned long long>(n)));
}

// Every line of one log, as it comes, each bounded: a longer one is counted without being kept.
bool read_log(Tally& t, const std::string& path, CliStreams& io) {
    const std::string name = cli_input_name(path);
    std::FILE* f = nullptr;
    if (path == "-") {
        if (io.in_closed) {
            // Returning here or on a failed open leaves the log out of t.logs, which is how
            // cli_tally knows that nothing could be opened.
            cli_message(io.err, name + " is closed: nothing to read");
            return false;
        }
        f = io.in;
    } else if (!(f = std::fopen(path.c_str(), "rb"))) {
        // Saved at once, as later calls may change errno before the message is made.
        const int e = errno;
        signal_checkpoint();   // an open of a FIFO that a signal broke off
        cli_message(io.err, name + ": cannot open: " + std::strerror(e));
        return false;
    }
    LogRead read{name, 0};
    const uint64_t lines_before = t.lines;
    std::string line;
    bool too_long = false;
    uint64_t n = 0;
    std::vector<char> piece(1 << 16);
    for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), f)) > 0;) {
        for (size_t at = 0; at < got;) {
            const char* end = static_cast<const char*>(std::memchr(piece.data() + at, '\n', got - at));
            // The length up to the line end, or to the end of the piece if there is none. With a
            // line end at offset 10 and at 0, len is 10, and the next line starts at 11. Without
            // one, the rest waits in line for the next piece.
            const size_t len = (end ? static_cast<size_t>(end - piece.data()) : got) - at;
            // Once a line passes the limit the rest of it is dropped up to its line end, so line
            // holds at most JSON_MAX_TEXT bytes. A line of exactly that length is still taken.
            if (!too_long && line.size() + len <= JSON_MAX_TEXT) line.append(piece.data() + at, len);
            else too_long = true;
            at += len;
            if (!end) break;
            ++at;
            take_line(t, name, ++n, line, too_long);
            line.clear();
            too_long = false;
        }
        signal_checkpoint();
    }
    const bool failed = std::ferror(f);
    const int e = errno;
    if (failed) signal_checkpoint();   // a read that a signal broke off is the signal's
    // A log that ends with a line end leaves line empty here, so no extra empty line is counted.
    if (!line.empty() || too_long) take_line(t, name, ++n, line, too_long);   // the last, without its line end
    // Standard input belongs to the caller and stays open.
    if (f != io.in) std::fclose(f);
    read.lines = t.lines - lines_before;
    // Added even after a failed read: the lines that came before the failure stay in the tally,
    // and the false returned tells of it through the exit code.
    t.logs.push_back(read);
    if (failed) cli_message(io.err, name + ": cannot read: " + std::strerror(e));
    return !failed;
}

// The order words are listed in: the results' own, then retired ones, then any other.
size_t word_rank(const std::string& word) {
    for (size_t i = 0; i < RUN_RESULT_COUNT; ++i)
        if (word == RUN_RESULTS[i].word) return i;
    for (size_t i = 0; i < RETIRED_RESULT_COUNT; ++i)
        if (word == RETIRED_RESULT_WORDS[i]) return RUN_RESULT_COUNT + i;
    return RUN_RESULT_COUNT + RETIRED_RESULT_COUNT;
}

// Chips by their last result, in that order.
std::vector<std::pair<std::string, uint64_t>> chips_by_result(const Group& g) {
    // The map gives the words in byte order and the stable sort keeps that order among equal
    // ranks, so words that neither table knows come last, alphabetically.
    std::map<std::string, uint64_t> counts;
    for (const Chip& c : g.chips) ++counts[c.result];
    std::vector<std::pair<std::string, uint64_t>> list(counts.begin(), counts.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return word_rank(a.first) < word_rank(b.first); });
    return list;
}

// Judged by each chip's last result, so a chip that failed once and then passed counts as good.
uint64_t good_chips(const Group& g) {
    return static_cast<uint64_t>(
        std::count_if(g.chips.begin(), g.chips.end(), [](const Chip& c) { return run_result_good(c.result); }));
}

uint64_t stressed_chips(const Group& g) {
    return static_cast<uint64_t>(std::count_if(g.chips.begin(), g.chips.end(), [](const Chip& c) { return c.stressed; }));
}

std::string count_text(uint64_t n, const char* one, const char* more) {
    return strprintf("%llu %s", static_cast<unsigned long long>(n), cli_plural(n, one, more));
}

// The name is padded to 15 columns, which leaves one space after "longest pulse:", the longest
// name used here.
std::string field(const char* name, const std::string& value) { return strprintf("%-15s%s\n", name, value.c_str()); }

std::string longest_text(const Longest& l) { return json_number(l.ms) + " ms (" + one_line(l.at) + ")"; }

// The text form of a group. What comes from the logs is shown through one_line: a log is
// anyone's file, and its strings may hold escapes that a terminal would act on.
std::string group_text(const Group& g) {
    std::string text = "\n" + one_line(g.command) + (g.file.empty() ? "" : " " + one_line(g.file)) + "\n";
    if (!g.sha1.empty()) text += "  " + field("image:", "CRC-32 " + one_line(g.crc32) + ", SHA-1 " + one_line(g.sha1));
    text += "  " + field("runs:", strprintf("%llu, ", static_cast<unsigned long long>(g.runs)) +
                                      count_text(g.chips.size(), "chip", "chips"));
    std::string results;
    for (const auto& [word, n] : chips_by_result(g))
        results += (results.empty() ? "" : ", ") + strprintf("%llu ", static_cast<unsigned long long>(n)) + one_line(word);
    text += "  " + field("results:", results);
    // The division below is safe from zero, because a group is made just when a run is taken, and
    // its first run adds a chip. Three good of 4 chips gives "3 of 4 chips (75.0%)".
    const uint64_t good = good_chips(g);
    text += "  " + field("yield:", strprintf("%llu of %s (%.1f%%)", static_cast<unsigned long long>(good),
                                             count_text(g.chips.size(), "chip", "chips").c_str(),
                                             100.0 * static_cast<double>(good) / static_cast<double>(g.chips.size())));
    if (const uint64_t stressed = stressed_chips(g)) text += "  " + field("stressed:", count_text(stressed, "chip", "chips"));
    if (g.longest.ms >= 0) text += "  " + field("longest pulse:", longest_text(g.longest));
    return text;
}

std::string tally_text(const Tally& t) {
    std::string logs;
    for (const LogRead& l : t.logs)
        logs += (logs.empty() ? "" : ", ") + l.name + " (" + count_text(l.lines, "line", "lines") + ")";
    std::string text = field("logs:", logs);
    std::string runs = strprintf("%llu", static_cast<unsigned long long>(t.runs));
    if (t.not_runs) runs += "; " + count_text(t.not_runs, "line is", "lines are") + " not a run";
    text += field("runs:", runs);
    // The two times are first set together, so one test serves both. They passed time_key's form,
    // digits and fixed punctuation, and need no one_line.
    if (!t.first_time.empty()) text += field("from:", t.first_time) + field("to:", t.last_time);
    if (t.longest.ms >= 0) text += field("longest pulse:", longest_text(t.longest));
    for (const Group& g : t.groups) text += group_text(g);
    return text;
}

// Written from the integer itself; going through a double would lose exactness above 2^53.
std::string json_count(uint64_t n) { return std::to_string(n); }

std::string group_json(const Group& g) {
    JsonObject o;
    o.add("command", json_string(g.command));
    if (!g.file.empty()) o.add("file", json_string(g.file));
    if (!g.crc32.empty()) o.add("file_crc32", json_string(g.crc32));
    if (!g.sha1.empty()) o.add("file_sha1", json_string(g.sha1));
    o.add("runs", json_count(g.runs));
    o.add("chips", json_count(g.chips.size()));
    JsonObject results;
    for (const auto& [word, n] : chips_by_result(g)) results.add(word, json_count(n));
    o.add("results", results.done());
    const uint64_t good = good_chips(g);
    o.add("good", json_count(good));
    // A fraction of 1 here, where the text form gives a percentage: 3 good of 4 chips is 0.75.
    o.add("yield", json_number(static_cast<double>(good) / static_cast<double>(g.chips.size())));
    o.add("stressed", json_count(stressed_chips(g)));
    if (g.longest.ms >= 0) {
        o.add("longest_pulse_ms", json_number(g.longest.ms));
        o.add("longest_pulse_at", json_string(g.longest.at));
    }
    return o.done();
}

std::string tally_json(const Tally& t) {
    JsonObject o;
    std::string logs = "[";
    for (const LogRead& l : t.logs) {
        JsonObject one;
        one.add("log", json_string(l.name));
        one.add("lines", json_count(l.lines));
        // A size above 1 means that an element already follows the opening bracket, so a comma is
        // due.
        logs += (logs.size() > 1 ? "," : "") + one.done();
    }
    o.add("logs", logs + "]");
    o.add("lines", json_count(t.lines));
    o.add("runs", json_count(t.runs));
    JsonObject not_runs;
    not_runs.add("count", json_count(t.not_runs));
    // Holds just the lines kept by name, while count covers them all, so count may be larger than
    // this list.
    std::string first = "[";
    for (const NotARun& n : t.named) {
        JsonObject one;
        one.add("log", json_string(n.log));
        one.add("line", json_count(n.line));
        one.add("why", json_string(n.why));
        first += (first.size() > 1 ? "," : "") + one.done();
    }
    not_runs.add("first", first + "]");
    o.add("not_runs", not_runs.done());
    if (!t.first_time.empty()) {
        o.add("first_time", json_string(t.first_time));
        o.add("last_time", json_string(t.last_time));
    }
    if (t.longest.ms >= 0) {
        o.add("longest_pulse_ms", json_number(t.longest.ms));
        o.add("longest_pulse_at", json_string(t.longest.at));
    }
    std::string groups = "[";
    for (const Group& g : t.groups) groups += (groups.size() > 1 ? "," : "") + group_json(g);
    o.add("groups", groups + "]");
    return o.done() + "\n";
}

// The lines that are not runs, named on standard error: warnings, which do not change the exit
// code.
void report_not_runs(const Tally& t, CliStreams& io) {
    for (const NotARun& n : t.named)
        cli_message(io.err, strprintf("%s:%llu: %s; left out", n.log.c_str(), static_cast<unsigned long long>(n.line),
                                      n.why.c_str()));
    // The lines beyond the cap get one closing message with their number; named holds no more than
    // not_runs counts, so the subtraction cannot wrap.
    if (t.not_runs > t.named.size())
        cli_message(io.err, "and " + count_text(t.not_runs - t.named.size(), "more line that is", "more lines that are") +
                                " not a run; left out");
}

}  // namespace

int cli_tally(const CliRequest& r, CliStreams& io) {
    Tally t;
    bool all_read = true;
    // The read_log call stands first in the && so that the remaining logs are still read after one
    // has failed; the other way round it would be skipped.
    for (const std::string& log : r.files) all_read = read_log(t, log, io) && all_read;
    report_not_runs(t, io);
    // With no log opened there is nothing to sum up, and no output is written. If at least one
    // opened, the tally is written, and a failure among the others still shows in the exit code.
    if (t.logs.empty()) return CLI_USAGE;
    // A failure to write is said, with the stream's others, at the command's end.
    cli_write(io.out, r.json ? tally_json(t) : tally_text(t));
    cli_flush(io.out);
    return all_read ? CLI_SUCCESS : CLI_USAGE;
}
