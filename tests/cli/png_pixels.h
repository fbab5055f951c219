// The pixels of a PNG file as rsvg-convert writes it (8 bits a channel, RGB or RGBA, not
// interlaced), decoded with zlib's inflate: enough to look at a rendered picture's colours.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;   // rows of width * channels bytes, top first
    // "#rrggbb" of the pixel at (x, y).
    std::string colour(int x, int y) const;
};

// False with why when the file is not a PNG of that kind.
bool png_read(const std::string& path, PngImage& image, std::string& why);
