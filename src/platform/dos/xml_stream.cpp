#include "platform/dos/xml_stream.h"

// The library is built with DTD support, and with it the entity bomb's limits (expat 2.4 and
// later); the header declares them only where this says so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "libexpat 2.4 or later is needed for its limits on entity expansion"
#endif
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process/signals.h"

const char* XmlAttributes::get(std::string_view name) const {
    for (const char* const* p = pairs_; p && *p; p += 2)
        if (name == p[0]) return p[1];
    return nullptr;
}

struct XmlStream::Parser {
    XML_Parser expat = nullptr;
    XmlHandler* handler = nullptr;
    int depth = 0;
    XML_Index last_event = 0;   // where the last event began
    XML_Index fed = 0;          // the bytes given so far
    const char* stopped_why = nullptr;   // the reader's own reason for a stop

    void event() { last_event = XML_GetCurrentByteIndex(expat); }
    void stop(const char* why) {
        stopped_why = why;
        XML_StopParser(expat, XML_FALSE);
    }
};

namespace {

XmlStream::Parser& of(void* user) { return *static_cast<XmlStream::Parser*>(user); }

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    XmlStream::Parser& p = of(user);
    p.event();
    if (++p.depth > XML_DEPTH_LIMIT) return p.stop("elements nested too deep");
    p.handler->element_start(name, XmlAttributes(attributes));
}

void on_end(void* user, const XML_Char* name) {
    XmlStream::Parser& p = of(user);
    p.event();
    --p.depth;
    p.handler->element_end(name);
}

void on_text(void* user, const XML_Char* text, int length) {
    XmlStream::Parser& p = of(user);
    p.event();
    p.handler->text(std::string_view(text, static_cast<size_t>(length)));
}

// Everything else (comments, declarations, the document type): only where it began, for the
// length of a stretch without events. Entities are still expanded in the text.
void on_other(void* user, const XML_Char*, int) { of(user).event(); }

}  // namespace

XmlStream::XmlStream(XmlHandler& handler) : parser_(new Parser) {
    parser_->handler = &handler;
    parser_->expat = XML_ParserCreate(nullptr);
    if (!parser_->expat) {
        failure_ = {true, false, false, 0, "out of memory"};
        return;
    }
    XML_Parser x = parser_->expat;
    XML_SetUserData(x, parser_);
    XML_SetElementHandler(x, on_start, on_end);
    XML_SetCharacterDataHandler(x, on_text);
    XML_SetDefaultHandlerExpand(x, on_other);
    // No external entity, no external DTD: nothing outside the document is ever read.
    XML_SetParamEntityParsing(x, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(x, XML_ENTITY_AMPLIFICATION);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(x, XML_ENTITY_THRESHOLD);
}

XmlStream::~XmlStream() {
    if (parser_->expat) XML_ParserFree(parser_->expat);
    delete parser_;
}

bool XmlStream::parse(const char* data, size_t n, bool last) {
    if (failure_.failed) return false;
    Parser& p = *parser_;
    // expat takes a length as an int: a larger piece goes in parts.
    do {
        const size_t part = n < (size_t{1} << 24) ? n : size_t{1} << 24;
        const bool end = last && part == n;
        if (XML_Parse(p.expat, data, static_cast<int>(part), end ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            failure_.failed = true;
            failure_.line = static_cast<long>(XML_GetCurrentLineNumber(p.expat));
            const XML_Error code = XML_GetErrorCode(p.expat);
            failure_.why = p.stopped_why ? p.stopped_why : XML_ErrorString(code);
            failure_.limit = p.stopped_why || code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH;
            return false;
        }
        p.fed += static_cast<XML_Index>(part);
        // What expat holds of a token not yet complete is what came after the last event.
        if (p.fed - p.last_event > static_cast<XML_Index>(XML_TOKEN_LIMIT)) {
            failure_ = {true, false, true, static_cast<long>(XML_GetCurrentLineNumber(p.expat)),
                        "markup of more than 1 MiB without a break (a name, an attribute or a comment)"};
            return false;
        }
        data += part;
        n -= part;
    } while (n > 0);
    return true;
}

bool XmlStream::feed(const char* data, size_t n) { return n == 0 ? !failure_.failed : parse(data, n, false); }

bool XmlStream::finish() { return parse("", 0, true); }

namespace {
gzFile gz_of(void* p) { return static_cast<gzFile>(p); }

// What the system or zlib said of a failed read of f.
std::string read_failure(gzFile f) {
    int code = 0;
    const char* why = gzerror(f, &code);
    return code == Z_ERRNO && errno ? std::strerror(errno) : why;
}
}  // namespace

XmlSource::~XmlSource() {
    if (gz_) gzclose(gz_of(gz_));
}

XmlSource::XmlSource(XmlSource&& other) noexcept : gz_(other.gz_) { other.gz_ = nullptr; }

bool XmlSource::take(void* gz, XmlFailure& failure) {
    failure = XmlFailure{};
    if (!gz) {
        failure = {true, true, false, 0, errno ? std::strerror(errno) : "cannot be opened"};
        return false;
    }
    gz_ = gz;
    gzbuffer(gz_of(gz_), 1u << 17);
    // The first byte now: a folder, or a file that cannot be read, is known before the work.
    errno = 0;
    const int first = gzgetc(gz_of(gz_));
    if (first < 0 && !gzeof(gz_of(gz_))) {
        failure = {true, true, false, 0, read_failure(gz_of(gz_))};
        return false;
    }
    if (first >= 0) gzungetc(first, gz_of(gz_));
    return true;
}

bool XmlSource::open(const std::string& host_path, XmlFailure& failure) {
    errno = 0;
    return take(gzopen(host_path.c_str(), "rbe"), failure);
}

bool XmlSource::open_stream(std::FILE* in, XmlFailure& failure) {
    errno = 0;
    const int fd = in ? ::fileno(in) : -1;
    const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    gzFile gz = own >= 0 ? gzdopen(own, "rb") : nullptr;
    if (!gz && own >= 0) ::close(own);
    return take(gz, failure);
}

bool XmlSource::read(XmlHandler& handler, XmlFailure& failure) {
    failure = XmlFailure{};
    if (!gz_) {
        failure = {true, true, false, 0, "not open"};
        return false;
    }
    XmlStream stream(handler);
    std::vector<char> piece(size_t{1} << 16);
    bool ok = true;
    for (;;) {
        // A long list takes seconds: a termination signal is acted on between its pieces.
        signal_checkpoint();
        errno = 0;
        const int n = gzread(gz_of(gz_), piece.data(), static_cast<unsigned>(piece.size()));
        if (n < 0) {
            failure = {true, true, false, 0, read_failure(gz_of(gz_))};
            ok = false;
            break;
        }
        if (n == 0) {
            ok = stream.finish();
            break;
        }
        if (!stream.feed(piece.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    gzclose(gz_of(gz_));
    gz_ = nullptr;
    if (!ok && !failure.failed) failure = stream.failure();
    return ok;
}

bool xml_read_file(const std::string& host_path, XmlHandler& handler, XmlFailure& failure) {
    XmlSource source;
    return source.open(host_path, failure) && source.read(handler, failure);
}
