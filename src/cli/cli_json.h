// JSON as the production log and the tally speak it (RFC 8259): a writer of the values a log
// line holds, and a strict reader of one text with bounds on its depth and size, so that any
// line of any file, a torn one or one that is no log at all, is read or refused in bounded
// time and memory, never taken half.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---- Writing -------------------------------------------------------------------------------

// A JSON string of bytes: quotes, backslashes and control bytes escaped; a byte that is no part
// of valid UTF-8 (a file name in another encoding) becomes U+FFFD, so that every parser
// takes the line.
std::string json_string(std::string_view bytes);
// A number as JSON takes it: a whole number plainly, else with up to three decimals.
std::string json_number(double v);
// ["a","b"] of the texts.
std::string json_strings(const std::vector<std::string>& texts);

// The members of an object in the order added, each value already JSON text.
class JsonObject {
public:
    void add(std::string_view name, const std::string& json_value);
    std::string done() const;

private:
    std::string text_;
};

// ---- Reading -------------------------------------------------------------------------------

// The bounds of one text: nesting, values in all, and the text's own length.
constexpr size_t JSON_MAX_DEPTH = 32;
constexpr size_t JSON_MAX_VALUES = 1u << 16;
constexpr size_t JSON_MAX_TEXT = 1u << 20;

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;   // a string's bytes (UTF-8, escapes resolved); a number as written
    std::vector<JsonValue> items;                              // an array's
    std::vector<JsonMember> members;   // an object's, in order, names unique

    // The member of an object, nullptr when it has none of that name (or is no object).
    const JsonValue* member(std::string_view name) const;
    // The member's string or number when it is one; nullptr otherwise.
    const std::string* member_string(std::string_view name) const;
    const double* member_number(std::string_view name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// The value as compact JSON text: names in their order, numbers as they were written, strings
// through json_string; what json_parse takes it reads back as the same value.
std::string json_text(const JsonValue& value);

// One JSON text, all of it: a value with only white space around it. Strict: no comments, no
// trailing comma, no leading zero, no control byte or invalid UTF-8 in a string, no lone
// surrogate, no number past what a double holds, no name twice in one object. False with
// error "at byte N: what" (out is then not to be used).
bool json_parse(std::string_view text, JsonValue& out, std::string& error);
