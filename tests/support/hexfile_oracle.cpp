/*
 * Collects the shared hex files by extension and pairs them with what the report and span image
 * beside them say. hex_oracles walks the folder tree, reads the report into one string and cuts
 * its fields out of that, using section_ranges for the address lists. The data bytes are not
 * loaded there; read_all is the separate helper that takes in a file whole.
 */
#include "support/hexfile_oracle.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "support/testdata.h"

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// The "Data:" ranges of the section that begins with the given heading.
std::vector<std::pair<uint32_t, uint32_t>> section_ranges(const std::string& info, const std::string& heading) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    size_t at = info.find(heading);
    if (at == std::string::npos) return out;
    // The section stops at the next "###" line, so the ranges of a later section are not taken for
    // this one's; the last section runs to the end of the text.
    size_t end = info.find("\n###", at + 1);
    std::string sec = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t data = sec.find("Data:");
    if (data == std::string::npos) return out;
    static const std::regex range(R"(([0-9A-F]{4,8}) - ([0-9A-F]{4,8}))");
    std::string rest = sec.substr(data);
    // "0000 - 01FF" gives the pair {0, 511}, both ends included.
    for (std::sregex_iterator it(rest.begin(), rest.end(), range), e; it != e; ++it)
        out.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16));
    return out;
}
}  // namespace

std::vector<HexOracle> hex_oracles() {
    std::vector<HexOracle> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(hexfiles_dir())) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        const bool intel = ext == ".hex" || ext == ".ihex" || ext == ".ihx";
        const bool mot = ext == ".s19" || ext == ".s28" || ext == ".s37";
        if (!intel && !mot) continue;
        HexOracle o;
        o.file = e.path();
        o.motorola = mot;
        // A missing report is no error here: the text stays empty, and so do the range lists.
        std::ifstream in(e.path().string() + ".info.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string info = ss.str();
        // Only the messages section: srec_info repeats the same warnings further down.
        const std::string messages = info.substr(0, info.find("### whole file"));
        o.whole = section_ranges(info, "### whole file");
        o.first512 = section_ranges(info, "### present in 0x0000-0x01FF");
        static const std::regex twice(R"(multiple\s+0x([0-9A-F]+)\s+values\s+\(previous\s*=\s*0x([0-9A-F]{2}))");
        // "multiple 0x0010 values (previous = 0xAB" gives {16, 0xAB}.
        for (std::sregex_iterator it(messages.begin(), messages.end(), twice), end; it != end; ++it)
            o.overwritten.emplace_back(std::stoul((*it)[1], nullptr, 16),
                                       static_cast<uint8_t>(std::stoul((*it)[2], nullptr, 16)));
        static const std::regex span(R"(### span image \S+: bytes 0x([0-9A-F]+)-)");
        std::smatch m;
        // The span counts only when the report names it and its image exists.
        if (std::regex_search(info, m, span) && std::filesystem::exists(e.path().string() + ".span.bin")) {
            o.has_span = true;
            o.span_low = std::stoul(m[1], nullptr, 16);
        }
        out.push_back(o);
    }
    // Directory iteration has no fixed order; sorting makes the list repeatable.
    std::sort(out.begin(), out.end(), [](const HexOracle& a, const HexOracle& b) { return a.file < b.file; });
    return out;
}
