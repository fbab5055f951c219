/*
 * Writes JSON text and reads it back with a recursive descent parser. The writers return finished
 * pieces of text, which JsonObject joins into an object without looking into them. json_parse
 * clears its result and runs one JsonReader over the text; the reader's methods share the cursor
 * at_, each leaving it just past what it took. A fault goes through fail, whose false is handed up
 * through every caller, so the first fault ends the reading and is the one reported. Numbers keep
 * their source text beside the double, which lets json_text write them back unchanged.
 */
#include "cli/cli_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "cli/cli_text.h"
#include "platform/console/cp437.h"

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        // Taken as unsigned, since a plain char may be negative from 80 hex up and would then pass
        // the test for control bytes.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += strprintf("\\u%04x", c);
        } else if (c >= 0x80) {
            const size_t n = utf8_sequence(bytes, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";   // U+FFFD
                // Moves on by a single byte, so valid text right after a bad byte is kept: 41 FF
                // 42 becomes A, U+FFFD, B.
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

// The three decimals guarantee a point, which stops the stripping of zeros: 100 goes "100.000",
// "100.", "100" and keeps its own zeros, while 2.5 ends as "2.5". v has to be finite, as JSON has
// no form for infinity or NaN.
std::string json_number(double v) {
    std::string s = strprintf("%.3f", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A small negative value such as -0.0001 rounds to "-0.000" and is stripped to "-0".
    return s == "-0" ? "0" : s;
}

std::string json_strings(const std::vector<std::string>& texts) {
    std::string s = "[";
    for (size_t i = 0; i < texts.size(); ++i) s += (i ? "," : "") + json_string(texts[i]);
    return s + "]";
}

// An empty text_ means no member yet, so the first add opens the brace. The value goes in
// unescaped, and a name added twice is written twice, which json_parse would refuse.
void JsonObject::add(std::string_view name, const std::string& json_value) {
    text_ += text_.empty() ? "{" : ",";
    text_ += json_string(name) + ":" + json_value;
}

// The closing brace goes on a copy, so members can still be added afterwards; with none added the
// result is "{}".
std::string JsonObject::done() const { return (text_.empty() ? "{" : text_) + "}"; }

// The pointer leads into this value's own members and lasts until they are changed or destroyed.
// Names are unique after json_parse, so the first match is the sole one.
const JsonValue* JsonValue::member(std::string_view name) const {
    if (kind != Kind::object) return nullptr;
    for (const JsonMember& m : members)
        if (m.name == name) return &m.value;
    return nullptr;
}

// A pointer keeps an empty string apart from a member that is missing or of another kind.
const std::string* JsonValue::member_string(std::string_view name) const {
    const JsonValue* v = member(name);
    return v && v->kind == Kind::string ? &v->text : nullptr;
}

const double* JsonValue::member_number(std::string_view name) const {
    const JsonValue* v = member(name);
    return v && v->kind == Kind::number ? &v->number : nullptr;
}

std::string json_text(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return v.boolean ? "true" : "false";
    // Written from text, not from the double, so 1.10 stays 1.10; a number value built by hand
    // must have its text set too.
    case JsonValue::Kind::number: return v.text;
    case JsonValue::Kind::string: return json_string(v.text);
    case JsonValue::Kind::array: {
        std::string s = "[";
        for (size_t i = 0; i < v.items.size(); ++i) s += (i ? "," : "") + json_text(v.items[i]);
        return s + "]";
    }
    case JsonValue::Kind::object: {
        std::string s = "{";
        for (size_t i = 0; i < v.members.size(); ++i)
            s += (i ? "," : "") + json_string(v.members[i].name) + ":" + json_text(v.members[i].value);
        return s + "}";
    }
    }
    return "null";
}

namespace {

// One text read from the front, the place of its first fault kept.
class JsonReader {
public:
    // Keeps a view, not a copy: the text has to outlive the reader.
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool document(JsonValue& out) {
        // Tested before anything is read, so an oversized text costs no parsing.
        if (s_.size() > JSON_MAX_TEXT) return fail("longer than " + std::to_string(JSON_MAX_TEXT) + " bytes");
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        if (at_ < s_.size()) return fail("more after the value");
        return true;
    }

    std::string error() const { return "at byte " + std::to_string(error_at_ + 1) + ": " + error_; }

private:
    std::string_view s_;
    size_t at_ = 0;
    // Counts values over the whole text, not per container, so many small arrays cannot add up
    // past the bound.
    size_t values_ = 0;
    size_t error_at_ = 0;
    std::string error_;

    // The fault is placed where at_ stands now, so a caller that wants it elsewhere moves at_
    // first, as number and string do.
    bool fail(const std::string& why) {
        error_at_ = std::min(at_, s_.size());
        error_ = why;
        return false;
    }
    bool more() const { return at_ < s_.size(); }
    // Needs more() to be true, as there is no bounds check here.
    char peek() const { return s_[at_]; }

    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }

    // substr stops at the end of the text, so a cut-off "tru" simply compares unequal.
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return fail("not a JSON value");
        at_ += w.size();
        return true;
    }

    // depth is the number of brackets open around this value. An outermost array gets 1, the 32nd
    // nested one is still taken and the 33rd refused, which bounds the recursion.
    bool value(JsonValue& out, size_t depth) {
        if (++values_ > JSON_MAX_VALUES) return fail("more than " + std::to_string(JSON_MAX_VALUES) + " values");
        if (!more()) return fail("the text ends where a value should be");
        switch (peek()) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': out.kind = JsonValue::Kind::string; return string(out.text);
        case 't': out.kind = JsonValue::Kind::boolean; out.boolean = true; return word("true");
        case 'f': out.kind = JsonValue::Kind::boolean; out.boolean = false; return word("false");
        case 'n': out.kind = JsonValue::Kind::null; return word("null");
        default: return number(out);
        }
    }

    // The elements of an object or an array, from its opening bracket to close: each read by
    // element, with commas between them and white space anywhere between.
    template <class Element>
    bool elements(char close, const char* inside, Element element) {
        ++at_;
        skip_space();
        // The empty container is settled here, ahead of the loop. After a comma another element is
        // therefore required, and "[1,]" fails at the bracket.
        if (more() && peek() == close) {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!element()) return false;
            skip_space();
            if (!more()) return fail(std::string("the text ends inside ") + inside);
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != close) return fail(std::string("',' or '") + close + "' expected");
            ++at_;
            return true;
        }
    }

    bool object(JsonValue& out, size_t depth) {
        if (depth > JSON_MAX_DEPTH) return fail("nested deeper than " + std::to_string(JSON_MAX_DEPTH));
        out.kind = JsonValue::Kind::object;
        // Names are compared after the closing brace, once all members are in. The fault then lies
        // just past the object: {"a":1,"a":2} is 13 bytes long and reports byte 14.
        return elements('}', "an object", [&] {
                   if (!more() || peek() != '"') return fail("a name in quotes expected");
                   std::string name;
                   if (!string(name)) return false;
                   skip_space();
                   if (!more() || peek() != ':') return fail("':' expected after a name");
                   ++at_;
                   skip_space();
                   JsonValue v;
                   if (!value(v, depth)) return false;
                   out.members.push_back({std::move(name), std::move(v)});
                   return true;
               }) &&
               unique_names(out);
    }

    // A name twice in one object: which of them a reader takes is not defined, so neither is.
    bool unique_names(const JsonValue& object) {
        // Sorting brings equal names side by side without comparing every pair. The views point
        // into the members' names, which stay put meanwhile, and the members keep their order.
        std::vector<std::string_view> names;
        names.reserve(object.members.size());
        for (const JsonMember& m : object.members) names.push_back(m.name);
        std::sort(names.begin(), names.end());
        const auto twice = std::adjacent_find(names.begin(), names.end());
        if (twice == names.end()) return true;
        return fail("the name " + json_string(*twice) + " twice in one object");
    }

    bool array(JsonValue& out, size_t depth) {
        if (depth > JSON_MAX_DEPTH) return fail("nested deeper than " + std::to_string(JSON_MAX_DEPTH));
        out.kind = JsonValue::Kind::array;
        return elements(']', "an array", [&] {
            JsonValue v;
            if (!value(v, depth)) return false;
            out.items.push_back(std::move(v));
            return true;
        });
    }

    // Four hexadecimal digits after \u.
    bool hex4(uint32_t& out) {
        if (at_ + 4 > s_.size()) return fail("\\u needs four hexadecimal digits");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[at_ + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return fail("\\u needs four hexadecimal digits");
            out = out << 4 | static_cast<uint32_t>(d);
        }
        at_ += 4;
        return true;
    }

    // \uXXXX, a surrogate only as the first of a pair.
    bool unicode_escape(std::string& out) {
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // Refused ahead of the other tests, as a lone surrogate has no valid UTF-8 form.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate without a high one before it");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.substr(at_, 2) != "\\u") return fail("a high surrogate without a low one after it");
            at_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without a low one after it");
            // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 hex.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Starts with at_ on the opening quote and appends to out, so callers pass an empty string.
    bool string(std::string& out) {
        ++at_;   // the quote
        for (;;) {
            if (!more()) return fail("the text ends inside a string");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return fail("a control byte inside a string");
            if (c >= 0x80) {
                // The sequence is copied whole, so its later bytes are not looked at one by one.
                const size_t n = utf8_sequence(s_, at_);
                if (n == 0) return fail("a byte that is no part of valid UTF-8");
                out.append(s_.substr(at_, n));
                at_ += n;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++at_;
                continue;
            }
            ++at_;
            if (!more()) return fail("the text ends inside a string");
            const char e = peek();
            ++at_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!unicode_escape(out)) return false;
                break;
            // Steps back so that the fault names the unknown letter and not the byte after it.
            default: --at_; return fail("an unknown escape");
            }
        }
    }

    bool digits() {
        const size_t from = at_;
        while (more() && peek() >= '0' && peek() <= '9') ++at_;
        return at_ > from;
    }

    // Whether a number of valid JSON form, not 0, is 1 or more in size: the power of ten of its
    // first digit other than 0 and its exponent added (each held within bounds far past what
    // a double takes).
    static bool at_least_one(std::string_view n) {
        // Keeps the sums far from overflowing a long, however many digits the text has.
        constexpr long BOUND = 1000000;
        size_t i = n[0] == '-' ? 1 : 0;
        long int_digits = 0, index = 0, first = -1;
        for (bool fraction = false; i < n.size(); ++i) {
            if (n[i] == '.') {
                fraction = true;
                continue;
            }
            if (n[i] < '0' || n[i] > '9') break;
            if (!fraction) int_digits = std::min(int_digits + 1, BOUND);
            // The index of the first digit that is not 0, counted without the point: 3 in 0.001.
            if (first < 0 && n[i] != '0') first = index;
            index = std::min(index + 1, BOUND);
        }
        long exponent = 0;
        if (i < n.size()) {   // e or E
            // The form was checked before, so a sign or a digit is sure to follow the e.
            const bool negative = n[++i] == '-';
            if (n[i] == '+' || n[i] == '-') ++i;
            for (; i < n.size(); ++i) exponent = std::min(exponent * 10 + (n[i] - '0'), BOUND);
            if (negative) exponent = -exponent;
        }
        // 0.001e400 has one integer digit and first 3, so 1 - 1 - 3 + 400 = 397 and it is large;
        // 1e-400 gives -400 and is small.
        return int_digits - 1 - first + exponent >= 0;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number(JsonValue& out) {
        // The form is checked by hand before the conversion, because from_chars also accepts what
        // JSON forbids, such as 01 or inf. The start is kept to cut out the text and to place
        // conversion faults.
        const size_t from = at_;
        if (more() && peek() == '-') ++at_;
        if (!more() || peek() < '0' || peek() > '9') return fail("not a JSON value");
        if (peek() == '0') {
            ++at_;
            if (more() && peek() >= '0' && peek() <= '9') return fail("a number with a leading zero");
        } else {
            digits();
        }
        if (more() && peek() == '.') {
            ++at_;
            if (!digits()) return fail("a digit expected after the decimal point");
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) ++at_;
            if (!digits()) return fail("a digit expected in the exponent");
        }
        out.kind = JsonValue::Kind::number;
        out.text = std::string(s_.substr(from, at_ - from));
        // from_chars does not depend on the locale. It reports too large and too small with the
        // same error and leaves the number unset, so at_least_one has to tell them apart.
        const auto [end, ec] = std::from_chars(out.text.data(), out.text.data() + out.text.size(), out.number);
        // Too small a number is 0 as a double has it; too large one has no double.
        if (ec == std::errc::result_out_of_range) {
            if (at_least_one(out.text)) {
                at_ = from;
                return fail("a number too large for a double");
            }
            out.number = 0;
        } else if (ec != std::errc() || end != out.text.data() + out.text.size()) {
            at_ = from;
            return fail("not a number");
        }
        return true;
    }
};

}  // namespace

bool json_parse(std::string_view text, JsonValue& out, std::string& error) {
    // Clears what an earlier parse left, since the reader appends to strings, items and members.
    // error is written on failure and otherwise left as it was.
    out = JsonValue{};
    JsonReader reader(text);
    if (reader.document(out)) return true;
    error = reader.error();
    return false;
}
