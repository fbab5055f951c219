#include "sim/sim_faults.h"

#include <cstdio>

namespace {
constexpr const char* NOT_A_FAULT =
    "not a fault; a fault is weak=ADDR.BIT@VOLTS, flaky=Dk@P, stuck=Ak@L, stuck=Dk@L, slow=ADDR.BIT@N or late=N@MS";
// An item quoted in a refusal is cut to this, so the refusal stays one readable line.
constexpr size_t QUOTED_MAX = 40;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The item as the refusal shows it: control bytes as \xNN, a long one cut short.
std::string quoted(std::string_view item) {
    std::string q = "'";
    for (size_t i = 0; i < item.size() && i < QUOTED_MAX; ++i) {
        const auto c = static_cast<unsigned char>(item[i]);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q.push_back(static_cast<char>(c));
        }
    }
    return q + (item.size() > QUOTED_MAX ? "...'" : "'");
}

// s split at its first sep into what stands before and after; false when there is none.
bool split(std::string_view s, char sep, std::string_view& before, std::string_view& after) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return false;
    before = s.substr(0, at);
    after = s.substr(at + 1);
    return true;
}

// All of s a decimal number from lo to hi (no sign, no blank; a few leading zeros are fine).
bool decimal(std::string_view s, long lo, long hi, long& out) {
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A word of the chip: 1 to 3 hexadecimal digits below its words.
bool word_address(std::string_view s, int words, int& out) {
    if (s.empty() || s.size() > 3) return false;
    int v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v * 16 + d;
    }
    if (v >= words) return false;
    out = v;
    return true;
}

// A supply level from 4.0 to 6.0 V with at most one decimal, in millivolts.
bool supply_level(std::string_view s, int& millivolts) {
    std::string_view whole = s, tenth;
    if (split(s, '.', whole, tenth) && tenth.size() != 1) return false;
    long v = 0, t = 0;
    if (whole.size() != 1 || !decimal(whole, 0, 9, v)) return false;
    if (!tenth.empty() && !decimal(tenth, 0, 9, t)) return false;
    const int mv = static_cast<int>(v * 1000 + t * 100);
    if (mv < 4000 || mv > 6000) return false;
    millivolts = mv;
    return true;
}

// A line of the chip: the letter, then its number below count.
bool chip_line(std::string_view s, char letter, int count, int& line) {
    long v = 0;
    if (s.size() != 2 || s[0] != letter || !decimal(s.substr(1), 0, count - 1, v)) return false;
    line = static_cast<int>(v);
    return true;
}

// The chip the faults are planted in, and the reasons that name its words and lines.
struct Chip {
    const SimChipModel& model;
    std::string word_range, bit_range, line_range, data_range;
    explicit Chip(const SimChipModel& m) : model(m) {
        char text[96];
        std::snprintf(text, sizeof text, "the word must be 000 to %03X (hexadecimal)", m.words - 1);
        word_range = text;
        std::snprintf(text, sizeof text, "the bit must be 0 to %d", m.data_lines - 1);
        bit_range = text;
        std::snprintf(text, sizeof text, "the line must be A0 to A%d or D0 to D%d", m.address_lines - 1, m.data_lines - 1);
        line_range = text;
        std::snprintf(text, sizeof text, "the line must be D0 to D%d", m.data_lines - 1);
        data_range = text;
    }
};

// "ADDR.BIT@REST": the fuse, and what stands after the '@'. A reason when it is no fuse.
const char* fuse_and_value(const Chip& chip, std::string_view arg, int& address, int& bit, std::string_view& value) {
    std::string_view fuse, word, bit_text;
    if (!split(arg, '@', fuse, value) || !split(fuse, '.', word, bit_text)) return "the form is ADDR.BIT@...";
    if (!word_address(word, chip.model.words, address)) return chip.word_range.c_str();
    long b = 0;
    if (bit_text.size() != 1 || !decimal(bit_text, 0, chip.model.data_lines - 1, b)) return chip.bit_range.c_str();
    bit = static_cast<int>(b);
    return nullptr;
}

// Each reader adds its item's fault to out, or gives the reason it cannot.
const char* read_weak(const Chip& chip, std::string_view arg, SimFaults& out) {
    WeakFuse f{};
    std::string_view value;
    if (const char* why = fuse_and_value(chip, arg, f.address, f.bit, value)) return why;
    if (!supply_level(value, f.millivolts)) return "the supply must be 4.0 to 6.0 V, with at most one decimal";
    for (const WeakFuse& w : out.weak)
        if (w.address == f.address && w.bit == f.bit) return "that fuse is weak already";
    out.weak.push_back(f);
    return nullptr;
}

bool stuck_data_line(const SimFaults& faults, int line) {
    for (const StuckLine& s : faults.stuck)
        if (s.data && s.line == line) return true;
    return false;
}

const char* read_flaky(const Chip& chip, std::string_view arg, SimFaults& out) {
    FlakyLine f{};
    std::string_view line, share;
    long percent = 0;
    if (!split(arg, '@', line, share)) return "the form is flaky=Dk@P";
    if (!chip_line(line, 'D', chip.model.data_lines, f.line)) return chip.data_range.c_str();
    if (!decimal(share, 1, 100, percent)) return "the share of reads must be 1 to 100 (%)";
    f.percent = static_cast<int>(percent);
    for (const FlakyLine& l : out.flaky)
        if (l.line == f.line) return "that line is flaky already";
    if (stuck_data_line(out, f.line)) return "that line is stuck, so it cannot be flaky";
    out.flaky.push_back(f);
    return nullptr;
}

const char* read_stuck(const Chip& chip, std::string_view arg, SimFaults& out) {
    StuckLine s{};
    std::string_view line, level;
    if (!split(arg, '@', line, level)) return "the form is stuck=Ak@L or stuck=Dk@L";
    s.data = !line.empty() && line[0] == 'D';
    if (!chip_line(line, s.data ? 'D' : 'A', s.data ? chip.model.data_lines : chip.model.address_lines, s.line))
        return chip.line_range.c_str();
    if (level != "0" && level != "1") return "the level must be 0 or 1";
    s.level = level[0] - '0';
    for (const StuckLine& t : out.stuck)
        if (t.data == s.data && t.line == s.line) return "that line is stuck already";
    if (s.data)
        for (const FlakyLine& l : out.flaky)
            if (l.line == s.line) return "that line is flaky, so it cannot be stuck";
    out.stuck.push_back(s);
    return nullptr;
}

const char* read_slow(const Chip& chip, std::string_view arg, SimFaults& out) {
    SlowFuse f{};
    std::string_view value;
    long pulses = 0;
    if (const char* why = fuse_and_value(chip, arg, f.address, f.bit, value)) return why;
    if (!decimal(value, 2, 20, pulses)) return "the pulse that blows it must be 2 to 20";
    f.pulses = static_cast<int>(pulses);
    for (const SlowFuse& s : out.slow)
        if (s.address == f.address && s.bit == f.bit) return "that fuse is slow already";
    out.slow.push_back(f);
    return nullptr;
}

const char* read_late(const Chip&, std::string_view arg, SimFaults& out) {
    LatePulse p{};
    std::string_view pulse, ms;
    long n = 0, late_ms = 0;
    if (!split(arg, '@', pulse, ms)) return "the form is late=N@MS";
    if (!decimal(pulse, 1, 999999999, n)) return "the pulse must be 1 to 999999999";
    if (!decimal(ms, 1, 1000, late_ms)) return "the delay must be 1 to 1000 ms";
    p.pulse = static_cast<uint64_t>(n);
    p.ms = static_cast<int>(late_ms);
    for (const LatePulse& l : out.late)
        if (l.pulse == p.pulse) return "that pulse is late already";
    out.late.push_back(p);
    return nullptr;
}

struct Kind {
    const char* name;
    const char* (*read)(const Chip& chip, std::string_view arg, SimFaults& out);
};
constexpr Kind KINDS[] = {
    {"weak", read_weak}, {"flaky", read_flaky}, {"stuck", read_stuck}, {"slow", read_slow}, {"late", read_late},
};

// The kind of fault an item names, with what stands after its '='; nullptr for none.
const Kind* kind_of(std::string_view item, std::string_view& arg) {
    std::string_view kind;
    if (split(item, '=', kind, arg))
        for (const Kind& k : KINDS)
            if (kind == k.name) return &k;
    return nullptr;
}

// Adds one item of the list (number counts from 1) to out, or says in error why it cannot.
bool read_item(const Chip& chip, std::string_view item, int number, SimFaults& out, std::string& error) {
    item = trimmed(item);
    if (item.empty()) {
        error = "BPROM_SIM_FAULTS: item " + std::to_string(number) + " is empty";
        return false;
    }
    std::string_view arg;
    const Kind* kind = kind_of(item, arg);
    const char* why = kind ? kind->read(chip, arg, out) : NOT_A_FAULT;
    if (!why) return true;
    error = "BPROM_SIM_FAULTS: " + quoted(item) + ": " + why;
    return false;
}
}  // namespace

bool sim_faults_parse(std::string_view text, const SimChipModel& model, SimFaults& out, std::string& error) {
    SimFaults faults;
    if (!text.empty()) {
        const Chip chip(model);
        int number = 1;
        std::string_view rest = text, item;
        while (split(rest, ',', item, rest))
            if (!read_item(chip, item, number++, faults, error)) return false;
        if (!read_item(chip, rest, number, faults, error)) return false;
    }
    out = faults;
    return true;
}

uint64_t SimRandom::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}
