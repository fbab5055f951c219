// Arbitrary bytes through the tally's strict JSON reader: whatever they are, it returns within
// its bounds; what it takes, written out again, reads back as the same value (names unique,
// strings valid UTF-8), and what it refuses says at which byte, within the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/cli_json.h"
#include "cli/cli_text.h"

namespace {

// Every string and name is valid UTF-8 (the writer would otherwise have changed it).
void check_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : utf8_sequence(s, i);
        if (n == 0) __builtin_trap();
        i += n;
    }
}

void check_strings(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::string) check_utf8(v.text);
    for (const JsonValue& item : v.items) check_strings(item);
    for (const JsonMember& m : v.members) {
        check_utf8(m.name);
        check_strings(m.value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonValue v;
    std::string error;
    if (!json_parse(text, v, error)) {
        if (error.rfind("at byte ", 0) != 0) __builtin_trap();
        if (std::stoull(error.substr(8)) > size + 1) __builtin_trap();
        return 0;
    }
    check_strings(v);
    const std::string once = json_text(v);
    JsonValue again;
    if (!json_parse(once, again, error)) __builtin_trap();
    if (json_text(again) != once) __builtin_trap();
    return 0;
}
