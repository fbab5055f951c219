#include "cli/cli_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "buffer/file_writers.h"
#include "cli/cli_image_check.h"
#include "cli/cli_text.h"
#include "device/device_library.h"
#include "platform/dos/file_replace.h"
#include "platform/dos/text_scan.h"
#include "platform/process/signals.h"
#include "platform/process/streams.h"

namespace {

const char* const STDIN_NAME = "(standard input)";
const char* const STDOUT_NAME = "(standard output)";

// Puts each byte that lands in the chip on its word; counts the rest.
class ImageSink : public RecordSink {
public:
    ImageSink(ChipImage& image, uint32_t offset) : image_(image), offset_(offset) {}
    bool data(uint64_t address, const uint8_t* bytes, uint32_t count) override {
        if (count == 0) return true;
        const uint64_t end = address + count;
        if (address < image_.data_low) image_.data_low = address;
        if (end - 1 > image_.data_high) image_.data_high = end - 1;
        const uint64_t first = address > offset_ ? address : offset_;
        const uint64_t chip_end = offset_ + image_.word_count;
        const uint64_t last = end < chip_end ? end : chip_end;
        if (first >= last) {
            image_.outside += count;
            image_.outside_at.add(address, end - 1);
            return true;
        }
        image_.outside += count - (last - first);
        if (address < first) image_.outside_at.add(address, first - 1);
        if (end > last) image_.outside_at.add(last, end - 1);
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

// Tells a content's format from its first characters, one at a time, as cli_format_of_content
// tells it: blanks, and a byte-order mark at the very start, say nothing yet; then ':' is Intel
// HEX, 'S' with a digit after it Motorola S, anything else binary.
class FormatSniffer {
public:
    enum class Step {
        blank,     // c and what was held are blanks (or the mark): every reader reads them alike
        held,      // c may still be the start of a mark or of "S" and a digit
        decided,   // format() is known: what was held and c are that reader's first characters
    };
    Step step(char c) {
        held_.push_back(c);
        if (mark_ < MARK_LENGTH) {
            if (c == UTF8_BOM[mark_]) return ++mark_ < MARK_LENGTH ? Step::held : Step::blank;
            if (mark_ > 0) return decide(FileFormat::binary);   // began like the mark, is not
            mark_ = MARK_LENGTH;
        }
        if (after_s_) return decide(c >= '0' && c <= '9' ? FileFormat::motorola : FileFormat::binary);
        if (is_space(c)) return Step::blank;
        if (c == ':') return decide(FileFormat::intel);
        if (c == 'S') {
            after_s_ = true;
            return Step::held;
        }
        return decide(FileFormat::binary);
    }
    // What was held since the last blank; taken away.
    std::string take_held() { return std::exchange(held_, std::string()); }
    FileFormat format() const { return format_; }

private:
    static constexpr size_t MARK_LENGTH = sizeof UTF8_BOM - 1;
    Step decide(FileFormat f) {
        format_ = f;
        return Step::decided;
    }
    size_t mark_ = 0;
    bool after_s_ = false;
    std::string held_;
    FileFormat format_ = FileFormat::binary;   // also what content that ends undecided is
};

// The input's records into the image as they come. With the format not given, every reader
// reads the blank start while the content has not yet said which one it is; the binary
// reader into an image of its own, since blanks are bytes to it.
class ImageReader {
public:
    ImageReader(ChipImage& image, uint32_t offset, std::optional<FileFormat> format)
        : image_(image), binary_image_(image), sink_(image, offset), binary_sink_(binary_image_, offset) {
        intel_.emplace(FileFormat::intel, sink_);
        motorola_.emplace(FileFormat::motorola, sink_);
        binary_.emplace(FileFormat::binary, binary_sink_);
        if (format) choose(*format);
    }
    // False once the reading has stopped: the rest is only counted.
    bool feed(const char* data, size_t n) {
        size_t i = 0;
        while (!decided_ && i < n) {
            const FormatSniffer::Step step = sniffer_.step(data[i++]);
            if (step == FormatSniffer::Step::blank) {
                const std::string blanks = sniffer_.take_held();
                for (auto* reader : {&intel_, &motorola_, &binary_}) (*reader)->feed(blanks.data(), blanks.size());
            } else if (step == FormatSniffer::Step::decided) {
                choose(sniffer_.format());
                const std::string held = sniffer_.take_held();
                chosen_->feed(held.data(), held.size());
            }
        }
        return decided_ ? chosen_->feed(data + i, n - i) : true;
    }
    RecordsOutcome finish() {
        if (!decided_) {
            // All blank to its end (or a lone "S"): binary, as the content test says.
            choose(FileFormat::binary);
            const std::string held = sniffer_.take_held();
            chosen_->feed(held.data(), held.size());
        }
        const RecordsOutcome r = chosen_->finish();
        if (image_.format == FileFormat::binary) image_ = binary_image_;
        return r;
    }

private:
    void choose(FileFormat f) {
        decided_ = true;
        std::optional<RecordStream>& kept = f == FileFormat::intel      ? intel_
                                            : f == FileFormat::motorola ? motorola_
                                                                        : binary_;
        chosen_ = &*kept;
        for (auto* reader : {&intel_, &motorola_, &binary_})
            if (reader != &kept) reader->reset();
        image_.format = binary_image_.format = f;
    }

    ChipImage& image_;
    ChipImage binary_image_;
    ImageSink sink_, binary_sink_;
    FormatSniffer sniffer_;
    bool decided_ = false;
    std::optional<RecordStream> intel_, motorola_, binary_;
    RecordStream* chosen_ = nullptr;
};

// Why a read failed, for its message.
std::string read_failure(bool too_large, int e) {
    if (too_large) return "more than 1 GiB; not an image of a chip";
    return std::strerror(e);
}

// The stream from where it stands (a shared standard input need not be at its start) to its
// end, in pieces, into reader. False on a read error (errno tells) or past INPUT_LIMIT
// (too_large), which a regular file's length tells before anything is read. A termination
// signal ends the program here, after the piece it came in: a regular file's read is never
// broken by one.
bool read_stream(std::FILE* f, ImageReader& reader, bool& too_large) {
    too_large = stream_bytes_left(f) > static_cast<long long>(INPUT_LIMIT);
    if (too_large) return false;
    std::clearerr(f);
    std::vector<char> piece(size_t{1} << 16);
    uint64_t total = 0;
    bool reading = true;
    for (size_t n; (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;) {
        total += n;
        if (total > INPUT_LIMIT) {
            too_large = true;
            return false;
        }
        // Once the records have ended, the rest is read only to be counted, as a reader
        // that stopped early would break the pipe of whoever writes it.
        if (reading) reading = reader.feed(piece.data(), n);
        signal_checkpoint();
    }
    signal_checkpoint();   // one that broke the read
    return !std::ferror(f);
}

bool read_input(const CliRequest& request, CliStreams& io, ImageReader& reader) {
    const std::string name = cli_input_name(request.file);
    bool too_large = false;
    if (request.file == "-") {
        if (io.in_closed) {
            cli_message(io.err, name + " is closed: nothing to read");
            return false;
        }
        if (read_stream(io.in, reader, too_large)) return true;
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
    const bool ok = read_stream(f, reader, too_large);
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

void AddressRanges::add(uint64_t from, uint64_t to) {
    if (to >= cut) {
        more = true;
        if (from >= cut) return;
        to = cut - 1;
    }
    // The first kept range that reaches or touches from, and the last that to reaches or touches.
    int i = 0;
    while (i < count && last[i] + 1 < from) ++i;
    int j = i;
    while (j < count && first[j] <= to + 1) ++j;
    if (j > i) {
        // Merged with ranges i..j-1 into one at i.
        from = std::min(from, first[i]);
        to = std::max(to, last[j - 1]);
        const int gone = j - i - 1;
        for (int k = j; k < count; ++k) {
            first[k - gone] = first[k];
            last[k - gone] = last[k];
        }
        count -= gone;
        first[i] = from;
        last[i] = to;
        return;
    }
    // A range of its own before i. When all are taken, the highest falls out and the cut comes
    // down to it: all below it stays known exactly, as nothing kept touches it.
    if (count == KEPT) {
        more = true;
        if (i == KEPT) {
            cut = from;
            return;
        }
        cut = first[--count];
    }
    for (int k = count; k > i; --k) {
        first[k] = first[k - 1];
        last[k] = last[k - 1];
    }
    first[i] = from;
    last[i] = to;
    ++count;
}

std::string address_ranges_text(const AddressRanges& ranges) {
    std::string text;
    for (int i = 0; i < ranges.count; ++i) {
        if (i) text += ", ";
        text += strprintf("%03llX", static_cast<unsigned long long>(ranges.first[i]));
        if (ranges.last[i] != ranges.first[i]) text += strprintf("-%03llX", static_cast<unsigned long long>(ranges.last[i]));
    }
    if (ranges.more) text += ", ...";
    return text;
}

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
    FormatSniffer sniffer;
    for (const char c : content)
        if (sniffer.step(c) == FormatSniffer::Step::decided) break;
    return sniffer.format();
}

int cli_load_image(const CliRequest& request, CliStreams& io, ChipImage& image) {
    image = ChipImage{};
    image.word_count = cli_chip_words();
    std::optional<FileFormat> format = request.format;
    FileFormat by_name = FileFormat::binary;
    if (!format && request.file != "-" && cli_format_of_extension(request.file, by_name)) format = by_name;
    ImageReader reader(image, request.offset, format);
    if (!read_input(request, io, reader)) return CLI_USAGE;
    const RecordsOutcome r = reader.finish();
    const std::string name = cli_input_name(request.file);
    if (r.bad_line) {
        cli_message(io.err, strprintf("%s:%ld: %s (%s)", name.c_str(), r.bad_line, record_problem_text(r.problem),
                                      cli_format_name(image.format)));
        return CLI_USAGE;
    }
    // identify looks the bytes up as they are, bits 4-7 with them.
    if (image.high_bits && request.command != CliCommand::identify)
        cli_message(io.err, strprintf("%s: %llu %s bits 4-7 set; only bits 0-3 are used", name.c_str(),
                                      static_cast<unsigned long long>(image.high_bits),
                                      cli_plural(image.high_bits, "byte has", "bytes have")));
    if (image.given_count == 0) {
        std::string text = strprintf("%s: no byte for the chip (%s, words 000-%03X at file addresses %X-%llX)",
                                     name.c_str(), cli_format_name(image.format),
                                     static_cast<unsigned>(image.word_count - 1), static_cast<unsigned>(request.offset),
                                     static_cast<unsigned long long>(request.offset) + image.word_count - 1);
        // The data lies elsewhere: where, and what the offset of its first byte does.
        if (image.data_low <= image.data_high)
            text += strprintf("; the file's data lies at %llX-%llX; ", static_cast<unsigned long long>(image.data_low),
                              static_cast<unsigned long long>(image.data_high)) +
                    offset_hint(image, request.offset);
        cli_message(io.err, text);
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

namespace {
// A name that another user planted in a shared folder: which, and the rule.
int say_refused(const std::string& file, CliStreams& io, const CliOutput& output) {
    cli_message(io.err, output.file.refusal_line(file) + "; nothing was changed");
    return CLI_USAGE;
}
}  // namespace

int cli_open_output(const CliRequest& request, CliStreams& io, CliOutput& output) {
    return cli_open_named_output(request.file, io, output, "nothing was read");
}

int cli_open_named_output(const std::string& file, CliStreams& io, CliOutput& output, const char* if_closed) {
    const std::string name = cli_output_name(file);
    if (file == "-" || stream_is_file(io.out, file)) {
        if (io.out_closed) {
            cli_message(io.err, (file == "-" ? name : name + ": standard output") + " is closed: " + if_closed);
            return CLI_USAGE;
        }
        output.stream = io.out;
        return CLI_SUCCESS;
    }
    if (stream_is_file(io.err, file)) {
        output.stream = io.err;
        return CLI_SUCCESS;
    }
    // A temporary of our own beside the target, never one someone else holds, with a short
    // name that any folder takes and that a later run reclaims when a kill left it.
    errno = 0;
    const ReplaceResult r = output.file.begin(file, with_open_for_writing_rules());
    if (r == ReplaceResult::ready) return CLI_SUCCESS;
    if (r == ReplaceResult::refused) return say_refused(file, io, output);
    const int e = errno;
    std::string why;
    switch (r) {
    case ReplaceResult::not_a_file: why = std::string("is ") + file_kind_text(output.file.kind()) + ", not a file to write"; break;
    case ReplaceResult::no_reader: why = "is a FIFO that nobody reads"; break;
    case ReplaceResult::not_writable: why = "cannot be written"; break;
    default: why = "cannot create a file beside it"; break;
    }
    if (r != ReplaceResult::not_a_file && r != ReplaceResult::no_reader && e) why += std::string(": ") + std::strerror(e);
    cli_message(io.err, file + ": " + why + "; nothing was changed");
    return CLI_USAGE;
}

int cli_write_words(const CliRequest& request, CliStreams& io, CliOutput& output, const uint8_t (&words)[SOCKET_WORDS]) {
    return cli_write_text(request.file, io, output,
                          file_text(cli_output_format(request), words, cli_chip_words(), request.offset));
}

int cli_write_text(const std::string& file, CliStreams& io, CliOutput& output, const std::string& text) {
    const std::string name = cli_output_name(file);
    if (output.stream) {
        // Through the stream that it is: a failure is said with the stream's others at the end.
        if (cli_write(output.stream, text) && cli_flush(output.stream)) return CLI_SUCCESS;
        signal_checkpoint();
        return CLI_USAGE;
    }
    const bool in_place = output.file.in_place();
    errno = 0;
    const ReplaceResult r = output.file.finish([&text](DosFile* f) {
        return dos_write(f, text.data(), text.size()) == text.size();
    });
    if (r == ReplaceResult::replaced) return CLI_SUCCESS;
    const int e = errno;
    if (r == ReplaceResult::refused) return say_refused(file, io, output);
    const char* what = r == ReplaceResult::not_writable ? "cannot be written" : "cannot write it whole";
    cli_message(io.err, name + ": " + what + (e ? std::string(": ") + std::strerror(e) : "") +
                            (in_place ? "" : "; nothing was changed"));
    return CLI_USAGE;
}
