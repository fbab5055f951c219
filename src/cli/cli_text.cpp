/*
 * Formats, writes and scans the command line's text. cli_message goes through cli_write, and a
 * failed cli_write or cli_flush leaves its cause in write_errors by way of note_failure, where it
 * stays until cli_take_write_error removes it for that stream. The other functions keep no state:
 * they build strings, recognise C1 controls and UTF-8 sequences, join lists and squeeze text onto
 * one line.
 */
#include "cli/cli_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "platform/process/signals.h"

namespace {
struct WriteError {
    std::FILE* stream;
    int cause;
};
std::vector<WriteError> write_errors;

// A reader that went away (SIGPIPE) ends the program here, as a filter ends.
bool note_failure(std::FILE* stream) {
    // Taken before push_back or signal_checkpoint can change errno. Both callers clear it
    // beforehand, so 0 here means the failed call set none, and EIO stands in.
    const int cause = errno ? errno : EIO;
    bool first = true;
    for (const WriteError& e : write_errors) first = first && e.stream != stream;
    if (first) write_errors.push_back({stream, cause});
    signal_checkpoint();
    return false;
}
}  // namespace

std::string strprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf only measures and uses up ap, so the second needs its own copy.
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

void cli_message(std::FILE* stream, const std::string& text) { cli_write(stream, "bprom: " + text + "\n"); }

bool cli_write(std::FILE* stream, const std::string& text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() || note_failure(stream);
}

bool cli_flush(std::FILE* stream) {
    errno = 0;
    return std::fflush(stream) == 0 || note_failure(stream);
}

int cli_take_write_error(std::FILE* stream) {
    int cause = std::ferror(stream) ? EIO : 0;
    for (auto e = write_errors.begin(); e != write_errors.end(); ++e)
        if (e->stream == stream) {
            cause = e->cause;
            write_errors.erase(e);
            break;
        }
    // Were the flag left set, the next call would report the same failure again as EIO.
    std::clearerr(stream);
    return cause;
}

bool c1_control_at(std::string_view text, size_t i) {
    if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next < 0xA0;
}

size_t utf8_sequence(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 are left out because they could begin only overlong forms; F5 and above would pass
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // E0 80 80 has well-formed bytes but decodes to 0, below 0x800, so it is refused as overlong.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

std::string list_text(const std::vector<std::string>& items, const char* last) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

std::string one_line(std::string_view text) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c1_control_at(text, i);
        if (c <= 0x20 || c == 0x7F || c1) {
            // The blank is only remembered here and written before the next kept character, which
            // is why none ends the text.
            blank = !out.empty();
            if (c1) ++i;
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}
