// The records of a file read whole from memory (the command line) against the load screen's
// readers on the same file: the same bytes at the same addresses in the 512 words, the same
// bad line, and the command line's chip image holding the low four bits of each byte given,
// and the ranges outside the chip merged as a set of every address outside has them.
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer/file_readers.h"
#include "cli/cli.h"
#include "cli/cli_files.h"
#include "fuzz_common.h"

namespace {
constexpr uint8_t FILL = 0xA5;

class Words : public RecordSink {
public:
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            if (address + i < 512) {
                word[address + i] = bytes[i];
                given[address + i] = true;
            } else {
                outside.insert(address + i);
            }
        return true;
    }
    uint8_t word[512];
    bool given[512] = {};
    std::set<uint64_t> outside;
};

// The ranges of a set of addresses below cut, in order.
std::vector<std::pair<uint64_t, uint64_t>> ranges_below(const std::set<uint64_t>& addresses, uint64_t cut) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint64_t a : addresses) {
        if (a >= cut) break;
        if (!ranges.empty() && ranges.back().second + 1 == a)
            ranges.back().second = a;
        else
            ranges.emplace_back(a, a);
    }
    return ranges;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool intel = !(size > 0 && (data[0] == 'S' || data[0] == 's'));
    fuzz::fresh_buffer(false);
    for (uint32_t a = 0; a < 512; ++a) buffer_put(a, FILL);
    const std::string path = fuzz::input_file(data, size);
    if (intel)
        load_intel_hex(path.c_str(), 0);
    else
        load_motorola_s(path.c_str(), 0);
    const long file_bad_line = g_load_result.error == LoadError::bad_record ? g_load_result.line : 0;

    Words words;
    std::memset(words.word, FILL, sizeof words.word);
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const RecordsOutcome r = records_read(intel ? FileFormat::intel : FileFormat::motorola, content, words);
    if (r.bad_line != file_bad_line) __builtin_trap();
    for (uint32_t a = 0; a < 512; ++a) {
        uint8_t b = 0;
        if (!buffer_get(a, b) || b != words.word[a]) __builtin_trap();
    }

    CliRequest request;
    request.file = "-";
    request.format = intel ? FileFormat::intel : FileFormat::motorola;
    CliStreams io;
    io.in = std::tmpfile();
    io.out = io.err = std::fopen("/dev/null", "w");
    if (!io.in || !io.out) std::abort();
    if (size) std::fwrite(data, 1, size, io.in);
    std::rewind(io.in);
    ChipImage image;
    const int code = cli_load_image(request, io, image);
    std::fclose(io.in);
    std::fclose(io.out);
    if (r.bad_line) {
        if (code != CLI_USAGE) __builtin_trap();
        return 0;
    }
    for (uint32_t a = 0; a < 512; ++a) {
        if (image.given[a] != words.given[a]) __builtin_trap();
        if (image.given[a] && image.words[a] != (words.word[a] & 0x0F)) __builtin_trap();
    }
    const AddressRanges& kept = image.outside_at;
    const auto want = ranges_below(words.outside, kept.cut);
    if (want.size() != static_cast<size_t>(kept.count)) __builtin_trap();
    for (int i = 0; i < kept.count; ++i)
        if (kept.first[i] != want[static_cast<size_t>(i)].first || kept.last[i] != want[static_cast<size_t>(i)].second)
            __builtin_trap();
    if (kept.more != (!words.outside.empty() && *words.outside.rbegin() >= kept.cut)) __builtin_trap();
    return 0;
}
