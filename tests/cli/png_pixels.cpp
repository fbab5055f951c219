/*
 * Decodes a PNG file into rows of raw bytes so that a test can ask for the colour of one pixel.
 * Reading walks the chunks, gathers the compressed data, inflates it in one go and then undoes
 * each row's filter from top to bottom. Only 8-bit RGB and RGBA without interlace are accepted,
 * which keeps every channel at one byte and lets a pixel be found by simple multiplication.
 */
#include "png_pixels.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a=10, b=20, c=15 the
// estimate is 15, the distances are 5, 5 and 0, and c is chosen.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
}  // namespace

std::string PngImage::colour(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return "outside";
    // Alpha is left out of the text, so RGB and RGBA images compare alike.
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
    return text;
}

// On failure why holds the reason, and image may already have its size filled in.
bool png_read(const std::string& path, PngImage& image, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, file.begin())) return why = "not a PNG", false;
    std::vector<uint8_t> compressed;
    // A chunk is 12 bytes besides its data: length, type and a trailing checksum.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = &file[at + 8];
        if (at + 12 + length > file.size()) return why = "a chunk runs past the end", false;
        if (type == "IHDR") {
            image.width = static_cast<int>(be32(data));
            image.height = static_cast<int>(be32(data + 4));
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0)
                return why = "not 8-bit RGB or RGBA without interlace", false;
            image.channels = data[9] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            // The pieces form a single zlib stream, so they must be joined in file order before
            // inflating.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    const size_t stride = static_cast<size_t>(image.width) * image.channels;
    // Each row is preceded by its filter byte: 2 RGB pixels by 3 rows need (6 + 1) x 3 = 21 bytes.
    std::vector<uint8_t> raw((stride + 1) * image.height);
    uLongf raw_size = raw.size();
    if (image.width <= 0 || uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK ||
        raw_size != raw.size())
        return why = "the image data does not inflate to its size", false;
    image.pixels.assign(stride * image.height, 0);
    const int bpp = image.channels;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* out = &image.pixels[y * stride];
        const uint8_t* up = y > 0 ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours come from output already restored, a whole pixel back rather than one
            // byte, and count as 0 beyond the left or top edge.
            const int a = i >= static_cast<size_t>(bpp) ? out[i - bpp] : 0, b = up ? up[i] : 0,
                      c = up && i >= static_cast<size_t>(bpp) ? up[i - bpp] : 0;
            int v = in[i];
            switch (filter) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: return why = "an unknown filter", false;
            }
            // Sums wrap modulo 256, as the filters require: 200 + 100 is stored as 44.
            out[i] = static_cast<uint8_t>(v);
        }
    }
    return true;
}
