/*
 * Reads raw bytes through stream-buffer iterators, so whitespace and zero bytes are kept.
 */
#include "support/file_content.h"

#include <fstream>
#include <iterator>

std::string file_content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
