#include "cli/cli_text.h"

#include <cstdarg>

std::string strprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text;
    if (n > 0) {
        // One more for the terminating NUL that vsnprintf writes; std::string holds its own.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

void cli_message(std::FILE* stream, const std::string& text) {
    std::fputs(("bprom: " + text + "\n").c_str(), stream);
}
