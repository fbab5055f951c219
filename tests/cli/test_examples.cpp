// The example images of examples/: each of the three forms is what the program's writers write
// for the binary's bytes, all three read as the same chip image, and the digests that the
// folder's README states are the ones tools apart from this program compute.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "buffer/file_writers.h"
#include "cli/cli.h"
#include "cli/cli_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path EXAMPLES = fs::path(BPROM_SOURCE_DIR) / "examples";

std::string file_of(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Stated {
    std::string crc32, sha1;
};

// "`name` ... (CRC-32 XXXXXXXX, SHA-1 x...)" for each image the README names, its lines joined.
std::map<std::string, Stated> stated_digests() {
    std::string text = file_of(EXAMPLES / "README.md");
    for (char& c : text)
        if (c == '\n') c = ' ';
    std::map<std::string, Stated> found;
    static const std::regex ONE("`([a-z]+)`[^`]*?CRC-32 ([0-9A-F]{8}), SHA-1 ([0-9a-f]{40})");
    for (std::sregex_iterator m(text.begin(), text.end(), ONE), end; m != end; ++m)
        found[(*m)[1]] = Stated{(*m)[2], (*m)[3]};
    return found;
}

// check's report without its first two lines (the file's name and format).
std::string image_report(const std::string& out) {
    size_t at = 0;
    for (int line = 0; line < 2 && at != std::string::npos; ++line) at = out.find('\n', at) + 1;
    return out.substr(at);
}

const char* const IMAGES[] = {"ramp", "pattern", "half"};

}  // namespace

TEST_F(CliTest, ExampleFormsAreWhatTheWritersWriteAndReadAsOneImage) {
    for (const std::string name : IMAGES) {
        SCOPED_TRACE(name);
        const std::string bin = file_of(EXAMPLES / (name + ".bin"));
        ASSERT_FALSE(bin.empty());
        const auto* bytes = reinterpret_cast<const uint8_t*>(bin.data());
        for (char c : bin) EXPECT_EQ(static_cast<uint8_t>(c) & 0xF0, 0) << "not a 4-bit image";
        EXPECT_EQ(file_of(EXAMPLES / (name + ".hex")), file_text(FileFormat::intel, bytes, bin.size(), 0));
        EXPECT_EQ(file_of(EXAMPLES / (name + ".s19")), file_text(FileFormat::motorola, bytes, bin.size(), 0));
        std::string first;
        for (const char* extension : {".bin", ".hex", ".s19"}) {
            const CliResult r = cli({"check", (EXAMPLES / (name + extension)).string()});
            ASSERT_EQ(r.code, CLI_SUCCESS) << r.err;
            // A binary file shorter than the chip is said to be; the records give their words.
            if (bin.size() == 512 || std::string(extension) != ".bin") EXPECT_EQ(r.err, "");
            else EXPECT_NE(r.err.find(" is 256 bytes; the MH74S571 holds 512 words"), std::string::npos) << r.err;
            if (first.empty()) first = image_report(r.out);
            else EXPECT_EQ(image_report(r.out), first) << extension;
        }
        EXPECT_NE(first.find("words:    " + std::to_string(bin.size()) + " of 512 given\n"), std::string::npos) << first;
    }
}

TEST_F(CliTest, ExampleDigestsInTheReadmeHold) {
    const std::map<std::string, Stated> stated = stated_digests();
    ASSERT_EQ(stated.size(), std::size(IMAGES));
    for (const std::string name : IMAGES) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(stated.count(name));
        const std::string bin = file_of(EXAMPLES / (name + ".bin"));
        const ToolDigests tools = tool_digests(std::vector<uint8_t>(bin.begin(), bin.end()));
        EXPECT_EQ(tools.crc32, stated.at(name).crc32);
        EXPECT_EQ(tools.sha1, stated.at(name).sha1);
        // A whole chip's image: check gives the same digests, in each form.
        if (bin.size() != 512) continue;
        for (const char* extension : {".bin", ".hex", ".s19"}) {
            const CliResult r = cli({"check", (EXAMPLES / (name + extension)).string()});
            EXPECT_NE(r.out.find("crc32:    " + tools.crc32 + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("sha1:     " + tools.sha1 + "\n"), std::string::npos) << r.out;
        }
    }
}
