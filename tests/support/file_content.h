// The whole content of a host file, for tests that look at what the built program left.
#pragma once
#include <filesystem>
#include <string>

// "" when the file cannot be read.
std::string file_content(const std::filesystem::path& path);
