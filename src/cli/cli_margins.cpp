/*
 * Words the results of a verify made in passes, each pass holding a supply code and the words
 * found at it. Codes are tenths of a volt, split into volts and one decimal by integer division,
 * and the line builders share that formatting.
 */
#include "cli/cli_margins.h"

#include "cli/cli_text.h"
#include "device/run_engine.h"

// Code 45 gives 45 / 10 = 4 and 45 % 10 = 5, so "4.5 V".
std::string supply_text(int16_t vcc_code) { return strprintf("%d.%d V", vcc_code / 10, vcc_code % 10); }

std::string volts_text(const std::vector<int16_t>& vcc_codes, const char* last) {
    std::vector<std::string> volts;
    for (int16_t code : vcc_codes) volts.push_back(strprintf("%d.%d", code / 10, code % 10));
    return list_text(volts, last) + " V";
}

std::string supplies_text(std::span<const LevelPass> passes) {
    std::vector<std::string> supplies;
    for (const LevelPass& pass : passes) supplies.push_back(supply_text(pass.vcc_code));
    return list_text(supplies);
}

std::string difference_line(uint32_t word, uint8_t expected, uint8_t found, const LevelPass* margin) {
    const std::string at = margin ? " at " + supply_text(margin->vcc_code) : std::string();
    return strprintf("%03X: expected %X, found %X%s\n", static_cast<unsigned>(word), static_cast<unsigned>(expected),
                     static_cast<unsigned>(found), at.c_str());
}

std::vector<std::string> pass_difference_lines(std::span<const uint8_t> image, std::span<const LevelPass> passes) {
    std::vector<std::string> lines;
    // found is indexed without a check, so each pass must hold at least as many words as the
    // image. A word wrong in two passes gives two lines.
    for (uint32_t a = 0; a < image.size(); ++a)
        for (const LevelPass& pass : passes)
            if (pass.found[a] != image[a])
                lines.push_back(difference_line(a, image[a], pass.found[a], pass.margin ? &pass : nullptr));
    return lines;
}

std::string pass_count_line(std::span<const uint8_t> image, std::span<const LevelPass> passes) {
    std::string line = strprintf("%u of %zu words differ", words_differing(image, passes), image.size());
    bool any_margin = false;
    for (const LevelPass& pass : passes) any_margin = any_margin || pass.margin;
    // With no margin pass the supply goes without saying, and the total stands alone.
    if (!any_margin) return line;
    const char* separator = ": ";
    for (const LevelPass& pass : passes) {
        line += strprintf("%s%u at %s", separator, level_differences(image, pass), supply_text(pass.vcc_code).c_str());
        separator = ", ";
    }
    return line;
}
