// The strict JSON reader (RFC 8259) that the tally reads logs with: what it takes, with the
// values it gives; what it refuses, with where and why; its bounds; and the writer's strings
// read back as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_json.h"
#include "cli/cli_text.h"

namespace {

// The outermost array counts as depth 1 and the innermost is empty: nested(2) is "[[]]", two
// levels and two values.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonRead, TakesEveryFormOfValue) {
    const struct {
        std::string text, value;
    } cases[] = {
        {R"({"time":"2026-12-29T18:04:05.123Z","exit":0,"margins":[4.5,5.5],"stressed":true})",
         R"({"time":"2026-12-29T18:04:05.123Z","exit":0,"margins":[4.5,5.5],"stressed":true})"},
        {" \t\r\n null \r\n", "null"},
        {"false", "false"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ 1 , [ ] , { \"a\" : { } } ]", R"([1,[],{"a":{}}])"},
        {"-0", "-0"},
        {"-12.5e+3", "-12.5e+3"},
        {"1E-2", "1E-2"},
        {R"("\" \\ \/ \b \f \n \r \t")", json_string("\" \\ / \b \f \n \r \t")},
        {R"("\u0041\u00e9\u20AC\ud83d\ude00")", json_string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", json_string("caf\xC3\xA9 \xF0\x9F\x98\x80")},
        {R"("\u0000")", json_string(std::string(1, '\0'))},
        {"1e-400", "1e-400"},   // below what a double holds: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(c.text, v, error)) << error;
        // Comparing text rather than doubles shows that a number's spelling survives: "1E-2" must
        // not turn into 0.01, nor "-0" into "0".
        EXPECT_EQ(json_text(v), c.value);
    }
    JsonValue v;
    std::string error;
    // The typed accessors are checked apart from the text: -12.5e+3 must arrive as -12500, and
    // 1e-400 is taken as zero, while the refusal cases show that 1e400 is an error.
    ASSERT_TRUE(json_parse(R"({"a":-12.5e+3,"b":"x","c":1e-400})", v, error));
    EXPECT_EQ(*v.member_number("a"), -12500.0);
    EXPECT_EQ(*v.member_number("c"), 0.0);
    EXPECT_EQ(*v.member_string("b"), "x");
    // A member of another kind gives null just as an absent one does, with no conversion between
    // number and string; "a" is there, but as a number.
    EXPECT_EQ(v.member_string("a"), nullptr);
    EXPECT_EQ(v.member_number("b"), nullptr);
    EXPECT_EQ(v.member("d"), nullptr);
}

// Positions count bytes from 1, and a text that stops early is reported one past its end: the cut
// "time" string is 23 bytes long, so the error is at byte 24. A bad literal or an oversized number
// is reported at its first byte, a lone surrogate just after the escape that shows it. The
// repeated "result" is reported at byte 35 of a 34-byte text, so after the closing brace and not
// at the second name.
TEST(JsonRead, RefusesWhatIsNotStrictJsonSayingWhere) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "at byte 1: the text ends where a value should be"},
        {"{\"time\":\"2026-12-29T18:", "at byte 24: the text ends inside a string"},
        {"{\"a\":1,}", "at byte 8: a name in quotes expected"},
        {"[1,]", "at byte 4: not a JSON value"},
        {"{\"a\":1}{\"b\":2}", "at byte 8: more after the value"},
        {"{\"a\" 1}", "at byte 6: ':' expected after a name"},
        {"{\"a\":1 \"b\":2}", "at byte 8: ',' or '}' expected"},
        {"[1 2]", "at byte 4: ',' or ']' expected"},
        {"{a:1}", "at byte 2: a name in quotes expected"},
        {"// note\n{}", "at byte 1: not a JSON value"},
        {"'x'", "at byte 1: not a JSON value"},
        {"tru", "at byte 1: not a JSON value"},
        {"True", "at byte 1: not a JSON value"},
        {"NaN", "at byte 1: not a JSON value"},
        {"01", "at byte 2: a number with a leading zero"},
        {"+1", "at byte 1: not a JSON value"},
        {".5", "at byte 1: not a JSON value"},
        {"1.", "at byte 3: a digit expected after the decimal point"},
        {"1e", "at byte 3: a digit expected in the exponent"},
        {"-", "at byte 2: not a JSON value"},
        {"1e400", "at byte 1: a number too large for a double"},
        {"-123456789e305", "at byte 1: a number too large for a double"},
        {"[0." + std::string(300, '0') + "1e700]", "at byte 2: a number too large for a double"},   // 1e399
        {"\"tab\there\"", "at byte 5: a control byte inside a string"},
        {"\"\\x41\"", "at byte 3: an unknown escape"},
        {"\"\\u12\"", "at byte 4: \\u needs four hexadecimal digits"},
        {"\"\\ud83d\"", "at byte 8: a high surrogate without a low one after it"},
        {"\"\\ud83d\\u0041\"", "at byte 14: a high surrogate without a low one after it"},
        {"\"\\ude00\"", "at byte 8: a low surrogate without a high one before it"},
        {"\"caf\xE9\"", "at byte 5: a byte that is no part of valid UTF-8"},
        {"\"\xC0\xAF\"", "at byte 2: a byte that is no part of valid UTF-8"},
        {"\"\xED\xA0\x80\"", "at byte 2: a byte that is no part of valid UTF-8"},
        {"\xEF\xBB\xBF{}", "at byte 1: not a JSON value"},   // a byte-order mark
        {"{\"result\":\"ok\",\"result\":\"differs\"}", "at byte 35: the name \"result\" twice in one object"},
        {"\x0c{}", "at byte 1: not a JSON value"},   // form feed is no JSON white space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue v;
        std::string error;
        EXPECT_FALSE(json_parse(c.text, v, error));
        // The whole message is compared, so a change to the wording or to the reported position
        // has to be made in the table too.
        EXPECT_EQ(error, c.error);
    }
}

// Nesting, values and length each have their bound, at which the text is still taken.
TEST(JsonRead, BoundedInDepthValuesAndLength) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(nested(JSON_MAX_DEPTH), v, error)) << error;
    EXPECT_FALSE(json_parse(nested(JSON_MAX_DEPTH + 1), v, error));
    // The position is that of the first bracket too many: with one opening bracket a byte, bracket
    // JSON_MAX_DEPTH + 1 is at that same byte.
    EXPECT_EQ(error, "at byte " + std::to_string(JSON_MAX_DEPTH + 1) + ": nested deeper than " + std::to_string(JSON_MAX_DEPTH));
    EXPECT_FALSE(json_parse(std::string(100000, '{'), v, error));   // no recursion to the end of it

    // n counts the array itself as a value, so n - 1 zeros go inside: zeros(3) is "[0,0]".
    const auto zeros = [](size_t n) {
        std::string s = "[";
        for (size_t i = 0; i + 1 < n; ++i) s += i ? ",0" : "0";
        return s + "]";
    };
    EXPECT_TRUE(json_parse(zeros(JSON_MAX_VALUES), v, error)) << error;
    // One less than the bound, because the array is itself one of the values. v has been through
    // earlier parses, so the count also shows that no items of theirs are left in it.
    EXPECT_EQ(v.items.size(), JSON_MAX_VALUES - 1);
    EXPECT_FALSE(json_parse(zeros(JSON_MAX_VALUES + 1), v, error));
    EXPECT_NE(error.find("more than " + std::to_string(JSON_MAX_VALUES) + " values"), std::string::npos) << error;

    // The two quotes take the missing 2 bytes, so this text is JSON_MAX_TEXT bytes exactly. The
    // space added below would be legal after a value, yet it is refused: the bound is on the whole
    // text, not on the value.
    const std::string longest = "\"" + std::string(JSON_MAX_TEXT - 2, 'x') + "\"";
    EXPECT_TRUE(json_parse(longest, v, error)) << error;
    EXPECT_FALSE(json_parse(longest + " ", v, error));
    EXPECT_EQ(error, "at byte 1: longer than " + std::to_string(JSON_MAX_TEXT) + " bytes");
}

// What the writer makes of any bytes, the reader takes back: the bytes where they were valid
// UTF-8, U+FFFD for each byte that was not.
TEST(JsonRead, ReadsBackWhatTheWriterWrote) {
    // In rising order no lead byte is followed by a continuation byte, so the 128 bytes from 0x80
    // up are all invalid. The expected text is 128 + 128 * 3 = 512 bytes.
    std::string every_byte;
    for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
    for (const std::string& bytes : {std::string("plain"), std::string("a\"b\\c\x01\x1f\x7f"), every_byte,
                                     std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 \xE9")}) {
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(json_string(bytes), v, error)) << error;
        ASSERT_EQ(v.kind, JsonValue::Kind::string);
        std::string expected;
        // Works out the expected text from the raw bytes, without the writer or the reader. The
        // step is taken at the end of the body, since its length depends on what was found at i.
        for (size_t i = 0; i < bytes.size();) {
            // Where char is signed, a byte such as 0xE9 would be negative and pass for ASCII in
            // the test below; the cast prevents that.
            const auto c = static_cast<unsigned char>(bytes[i]);
            const size_t n = c < 0x80 ? 1 : utf8_sequence(bytes, i);
            expected += n ? bytes.substr(i, n) : "\xEF\xBF\xBD";
            // An invalid byte gives a length of 0 but still moves on by one, which gives one
            // U+FFFD a byte and keeps the loop from standing still.
            i += n ? n : 1;
        }
        EXPECT_EQ(v.text, expected);
    }
}
