/*
 * Turns the record of one run into a line of JSON. cli_log_line hands each field, already encoded
 * as JSON, to a JsonObject that joins them in the order of the calls; text goes through
 * json_string, fractions through json_number, and images are logged only as their CRC-32 and
 * SHA-1. Nothing is written to a file here: the caller gets the finished line.
 */
#include "cli/cli_log.h"

#include "cli/cli_text.h"
#include "platform/process/digest.h"

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none (a stray byte, an
// overlong form, a surrogate, past U+10FFFF).
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    uint32_t cp = 0;
    // The lead byte sets the length and the first payload bits. C0 and C1 could only start
    // overlong forms and F5 and up would pass U+10FFFF, so they are refused here. E2 82 AC starts
    // with 2 and grows to 82 and then 20AC, length 3.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // Checked before the loop, which would otherwise read past the end of a sequence cut short.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong three- and four-byte forms show only in the decoded value: E0 80 80 passes the
    // checks above and decodes to 0.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

class JsonObject {
public:
    // json_value goes in as it stands, so a string must have been through json_string first.
    void add(const char* name, const std::string& json_value) {
        text_ += text_.empty() ? "{" : ",";
        text_ += json_string(name) + ":" + json_value;
    }
    std::string done() const { return (text_.empty() ? "{" : text_) + "}"; }

private:
    // Empty until the first add, which is how add knows to open the brace instead of writing a
    // comma.
    std::string text_;
};

// A number as JSON takes it: a whole number plainly, else with up to three decimals.
std::string json_number(double v) {
    // Three decimals always leave a point for a finite value, so the trimming of zeros stops
    // there: 100 becomes "100.000", "100." and then "100".
    std::string s = strprintf("%.3f", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0001 rounds to "-0.000" and would be left as "-0".
    return s == "-0" ? "0" : s;
}

std::string json_numbers(const std::vector<double>& values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + json_number(values[i]);
    return s + "]";
}

void add_digests(JsonObject& o, const char* crc_name, const char* sha_name, const std::vector<uint8_t>& image) {
    o.add(crc_name, json_string(strprintf("%08X", static_cast<unsigned>(digest_crc32(image)))));
    o.add(sha_name, json_string(digest_sha1_hex(image)));
}

}  // namespace

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += strprintf("\\u%04x", c);
        } else if (c >= 0x80) {
            const size_t n = utf8_sequence(bytes, i);
            if (n == 0) {
                // Only the one bad byte is replaced and the scan resumes at the next, so valid
                // text after it survives.
                out += "\xEF\xBF\xBD";   // U+FFFD
                ++i;
                continue;
            }
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string iso_time_utc(std::time_t t) {
    const std::tm* utc = std::gmtime(&t);   // one thread formats times
    // gmtime gives null for a time whose year it cannot represent; the epoch keeps the field well
    // formed.
    if (!utc) return "1970-01-01T00:00:00Z";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

std::string cli_log_line(const CliLogRecord& r) {
    JsonObject o;
    o.add("time", json_string(iso_time_utc(r.started)));
    o.add("command", json_string(r.command));
    // Optional fields are tested for presence, not for value: a count of 0 is still written.
    if (r.file) o.add("file", json_string(*r.file));
    if (r.file_image) add_digests(o, "file_crc32", "file_sha1", *r.file_image);
    if (r.chip_image) add_digests(o, "chip_crc32", "chip_sha1", *r.chip_image);
    o.add("exit", std::to_string(r.exit_code));
    o.add("result", json_string(r.result));
    if (r.fuses_blown) o.add("fuses_blown", std::to_string(*r.fuses_blown));
    if (r.pulses) o.add("pulses", std::to_string(*r.pulses));
    if (r.longest_pulse_ms) o.add("longest_pulse_ms", json_number(*r.longest_pulse_ms));
    if (r.margins) o.add("margins", json_numbers(*r.margins));
    if (r.unstable_words) o.add("unstable_words", std::to_string(*r.unstable_words));
    o.add("seconds", json_number(r.seconds));
    return o.done() + "\n";
}
