// Arbitrary ROM lists through the streaming XML reader and the list's lookup, fed in two pieces
// cut where the first byte says: whatever the list holds, the reading ends (well-formed or
// not, with a line), every match is one of the forms looked up with its size, and the texts of
// a match line are on one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_rom_lists.h"

namespace {

const std::vector<std::vector<RomForm>>& forms() {
    static const std::vector<std::vector<RomForm>> f = [] {
        std::vector<uint8_t> words(512);
        for (size_t a = 0; a < words.size(); ++a) words[a] = static_cast<uint8_t>(a & 0x0F);
        return std::vector<std::vector<RomForm>>{rom_forms_of_words(words), rom_forms_of_words(std::vector<uint8_t>(256))};
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RomLookup lookup(forms(), {512, 256});
    XmlFailure failure;
    const bool whole = lookup.read_list_text("fuzz.dat", text.substr(0, cut), text.substr(cut), failure);
    if (whole == failure.failed) __builtin_trap();
    if (failure.failed && failure.why.empty()) __builtin_trap();
    for (const RomMatch& m : lookup.matches()) {
        if (m.image >= forms().size() || m.form >= forms()[m.image].size()) __builtin_trap();
        if (m.size != forms()[m.image][m.form].size) __builtin_trap();
        const std::string line = rom_match_text(lookup, m, true);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
    }
    return 0;
}
