#include "cli/cli_files.h"

#include <cerrno>
#include <cstring>

#include "buffer/file_writers.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/dos/file_replace.h"
#include "platform/dos/text_scan.h"
#include "platform/process/signals.h"

namespace {

const char* const STDIN_NAME = "(standard input)";
const char* const STDOUT_NAME = "(standard output)";

// Puts each byte that lands in the chip on its word; counts the rest.
class ImageSink : public RecordSink {
public:
    ImageSink(ChipImage& image, uint32_t offset) : image_(image), offset_(offset) {}
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        const uint64_t end = address + count;
        const uint64_t first = address > offset_ ? address : offset_;
        const uint64_t chip_end = offset_ + image_.word_count;
        const uint64_t last = end < chip_end ? end : chip_end;
        if (first >= last) {
            image_.outside += count;
            return true;
        }
        image_.outside += count - (last - first);
        for (uint64_t a = first; a < last; ++a) {
            const uint8_t byte = bytes[a - address];
            const auto word = static_cast<uint32_t>(a - offset_);
            image_.words[word] = byte & 0x0F;
            image_.high[word] = byte >> 4;
            if (byte & 0xF0) ++image_.high_bits;
            if (!image_.given[word]) {
                image_.given[word] = true;
                ++image_.given_count;
            }
        }
        return true;
    }

private:
    ChipImage& image_;
    uint64_t offset_;
};

// The most a file may hold: far more than any image of a chip in the socket, and little enough to
// be read into memory whole.
constexpr size_t INPUT_LIMIT = size_t{1} << 30;

// The whole of a stream, from where it stands (a shared standard input need not be at its
// start); false on a read error (errno tells) or when it holds more than INPUT_LIMIT (too_large).
// A termination signal that broke the read ends the program here. A file of known length is
// read in one piece.
bool read_all(std::FILE* f, std::string& content, bool& too_large) {
    too_large = false;
    size_t chunk = size_t{1} << 16;
    if (const long here = std::ftell(f); here >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        // + 1: the end is seen at once. A length past the limit (a folder's means nothing) is
        // read in pieces until the limit says so.
        if (end > here && static_cast<size_t>(end - here) <= INPUT_LIMIT) chunk = static_cast<size_t>(end - here) + 1;
        std::fseek(f, here, SEEK_SET);
    }
    std::clearerr(f);
    for (;;) {
        const size_t had = content.size();
        if (had > INPUT_LIMIT) {
            too_large = true;
            return false;
        }
        content.resize(had + chunk);
        const size_t n = std::fread(content.data() + had, 1, chunk, f);
        content.resize(had + n);
        if (n < chunk) break;
    }
    const bool ok = !std::ferror(f);
    if (!ok) signal_checkpoint();
    return ok;
}

// Why a read failed, for its message.
std::string read_failure(bool too_large, int e) {
    if (too_large) return "more than 1 GiB; not an image of a chip";
    return std::strerror(e);
}

bool read_input(const CliRequest& request, CliStreams& io, std::string& content) {
    const std::string name = cli_input_name(request.file);
    bool too_large = false;
    if (request.file == "-") {
        if (read_all(io.in, content, too_large)) return true;
        cli_message(io.err, name + ": cannot read: " + read_failure(too_large, errno));
        return false;
    }
    std::FILE* f = std::fopen(request.file.c_str(), "rb");
    if (!f) {
        const int e = errno;
        signal_checkpoint();
        cli_message(io.err, name + ": cannot open: " + std::strerror(e));
        return false;
    }
    const bool ok = read_all(f, content, too_large);
    const int e = errno;
    std::fclose(f);
    if (!ok) cli_message(io.err, name + ": cannot read: " + read_failure(too_large, e));
    return ok;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

uint32_t cli_chip_words() { return static_cast<uint32_t>(selected_type().word_count); }

std::string cli_input_name(const std::string& file) { return file == "-" ? STDIN_NAME : file; }
std::string cli_output_name(const std::string& file) { return file == "-" ? STDOUT_NAME : file; }

const char* cli_format_name(FileFormat format) {
    switch (format) {
    case FileFormat::binary: return "binary";
    case FileFormat::intel: return "Intel HEX";
    case FileFormat::motorola: return "Motorola S";
    }
    return "?";
}

bool cli_format_of_extension(const std::string& path, FileFormat& format) {
    static const struct {
        const char* extension;
        FileFormat format;
    } EXTENSIONS[] = {
        {".hex", FileFormat::intel},    {".ihx", FileFormat::intel},    {".ihex", FileFormat::intel},
        {".ihe", FileFormat::intel},    {".s19", FileFormat::motorola}, {".s28", FileFormat::motorola},
        {".s37", FileFormat::motorola}, {".srec", FileFormat::motorola}, {".mot", FileFormat::motorola},
        {".s", FileFormat::motorola},   {".bin", FileFormat::binary},
    };
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string extension = lower(path.substr(dot));
    for (const auto& e : EXTENSIONS)
        if (extension == e.extension) {
            format = e.format;
            return true;
        }
    return false;
}

FileFormat cli_format_of_content(std::string_view content) {
    size_t i = 0;
    while (i < content.size() && is_space(content[i])) ++i;
    if (i < content.size() && content[i] == ':') return FileFormat::intel;
    if (i + 1 < content.size() && content[i] == 'S' && content[i + 1] >= '0' && content[i + 1] <= '9')
        return FileFormat::motorola;
    return FileFormat::binary;
}

int cli_load_image(const CliRequest& request, CliStreams& io, ChipImage& image) {
    image = ChipImage{};
    image.word_count = cli_chip_words();
    std::string content;
    if (!read_input(request, io, content)) return CLI_USAGE;
    const std::string name = cli_input_name(request.file);
    if (request.format)
        image.format = *request.format;
    else if (request.file == "-" || !cli_format_of_extension(request.file, image.format))
        image.format = cli_format_of_content(content);

    ImageSink sink(image, request.offset);
    const RecordsOutcome r = records_read(image.format, content, sink);
    if (r.bad_line) {
        cli_message(io.err, strprintf("%s:%ld: %s (%s)", name.c_str(), r.bad_line, record_problem_text(r.problem),
                                      cli_format_name(image.format)));
        return CLI_USAGE;
    }
    if (image.outside)
        cli_message(io.err, strprintf("%s: %llu %s outside the chip ignored", name.c_str(),
                                      static_cast<unsigned long long>(image.outside),
                                      cli_plural(image.outside, "byte", "bytes")));
    if (image.high_bits)
        cli_message(io.err, strprintf("%s: %llu %s bits 4-7 set; only bits 0-3 are used", name.c_str(),
                                      static_cast<unsigned long long>(image.high_bits),
                                      cli_plural(image.high_bits, "byte has", "bytes have")));
    if (image.given_count == 0) {
        cli_message(io.err, strprintf("%s: no byte for the chip (%s, words 000-%03X at file addresses %X-%llX)",
                                      name.c_str(), cli_format_name(image.format),
                                      static_cast<unsigned>(image.word_count - 1),
                                      static_cast<unsigned>(request.offset),
                                      static_cast<unsigned long long>(request.offset) + image.word_count - 1));
        return CLI_USAGE;
    }
    return CLI_SUCCESS;
}

FileFormat cli_output_format(const CliRequest& request) {
    if (request.format) return *request.format;
    FileFormat format = FileFormat::binary;
    if (request.file != "-") cli_format_of_extension(request.file, format);
    return format;
}

int cli_write_words(const CliRequest& request, CliStreams& io, const uint8_t (&words)[SOCKET_WORDS]) {
    const std::string text = file_text(cli_output_format(request), words, cli_chip_words(), request.offset);
    if (request.file == "-") {
        const bool ok = std::fwrite(text.data(), 1, text.size(), io.out) == text.size() && std::fflush(io.out) == 0;
        if (ok) return CLI_SUCCESS;
        const int e = errno;
        signal_checkpoint();
        cli_message(io.err, std::string(STDOUT_NAME) + ": cannot write: " + std::strerror(e));
        return CLI_USAGE;
    }
    // A temporary of our own beside the target, never one someone else holds. As a tool that
    // opens its output would: a read-only file is refused and a link is written through; but
    // never in place, so the target is either the old file or the new one, whole.
    ReplaceOptions options;
    options.temp_name = [](const std::string& target_name, int attempt) {
        return attempt < 100 ? "." + target_name + ".bprom-" + std::to_string(attempt) : std::string();
    };
    options.keep_unwritable = true;
    options.follow_links = true;
    errno = 0;
    const ReplaceResult r = host_replace_file(request.file, options, [&text](DosFile* f) {
        return dos_write(f, text.data(), text.size()) == text.size();
    });
    if (r == ReplaceResult::replaced) return CLI_SUCCESS;
    const int e = errno;
    const char* what = r == ReplaceResult::not_created    ? "cannot create a file beside it"
                       : r == ReplaceResult::not_writable ? "cannot be written"
                                                          : "cannot write it whole";
    cli_message(io.err, request.file + ": " + what + (e ? std::string(": ") + std::strerror(e) : "") +
                            "; nothing was changed");
    return CLI_USAGE;
}
