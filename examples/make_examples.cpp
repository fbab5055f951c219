// Writes the example images of this folder with the program's own file writers, each in
// binary, Intel HEX and Motorola S, and prints the CRC-32 and SHA-1 of each binary. Built by
//     cmake --build build --target make_examples && build/make_examples examples
// The images are fixed: running it again writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "buffer/file_writers.h"
#include "platform/process/digest.h"

namespace {

// 512 words, each its address's low four bits: 0, 1, ... F, sixteen words a row.
std::vector<uint8_t> ramp() {
    std::vector<uint8_t> words(512);
    for (size_t a = 0; a < words.size(); ++a) words[a] = static_cast<uint8_t>(a & 0x0F);
    return words;
}

// 512 words with no structure: the top four bits of each draw of the 32-bit xorshift
// generator (13, 17, 5) from the seed 2463534242.
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> words(512);
    uint32_t x = 2463534242u;
    for (uint8_t& w : words) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = static_cast<uint8_t>(x >> 28);
    }
    return words;
}

// Words 000-0FF only, a falling ramp: F, E, ... 0 in each row; the file gives no other word.
std::vector<uint8_t> half() {
    std::vector<uint8_t> words(256);
    for (size_t a = 0; a < words.size(); ++a) words[a] = static_cast<uint8_t>(0x0F - (a & 0x0F));
    return words;
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (f) return true;
    std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
    return false;
}

bool write_forms(const std::string& folder, const std::string& name, const std::vector<uint8_t>& words) {
    const struct {
        const char* extension;
        FileFormat format;
    } FORMS[] = {{".bin", FileFormat::binary}, {".hex", FileFormat::intel}, {".s19", FileFormat::motorola}};
    for (const auto& form : FORMS)
        if (!write(folder + "/" + name + form.extension, file_text(form.format, words.data(), words.size(), 0)))
            return false;
    std::printf("%-8s %3zu words  CRC-32 %08X  SHA-1 %s\n", name.c_str(), words.size(),
                static_cast<unsigned>(digest_crc32(words)), digest_sha1_hex(words).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const bool ok = write_forms(folder, "ramp", ramp()) && write_forms(folder, "pattern", pattern()) &&
                    write_forms(folder, "half", half());
    return ok ? 0 : 1;
}
