// A streaming XML reader: a document read in pieces as it comes, its elements' starts and ends
// (with their attributes) and its text given to a handler, in constant memory whatever the
// document's length. Through libexpat, which only this room's xml_stream.cpp includes, with
// its protections on: entity expansion is held to a small amplification (an entity bomb stops
// the reading), no external entity or DTD is ever loaded, and the reader itself stops a name,
// attribute or comment longer than XML_TOKEN_LIMIT and elements nested deeper than
// XML_DEPTH_LIMIT, so that no input makes it hold more than about that much.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

// The longest stretch of markup without an event (a tag with its attributes, a comment, a
// declaration) and the deepest nesting that are read.
constexpr size_t XML_TOKEN_LIMIT = size_t{1} << 20;
constexpr int XML_DEPTH_LIMIT = 256;
// An entity's expansion may be at most this many times the input that gives it, once more than
// XML_ENTITY_THRESHOLD bytes were expanded.
constexpr float XML_ENTITY_AMPLIFICATION = 20.0f;
constexpr unsigned long long XML_ENTITY_THRESHOLD = 1u << 20;

// The attributes of one start tag, as expat gives them: name, value, name, value, ..., null.
class XmlAttributes {
public:
    explicit XmlAttributes(const char* const* pairs) : pairs_(pairs) {}
    // The value of the attribute named, or nullptr when the tag has none.
    const char* get(std::string_view name) const;

private:
    const char* const* pairs_;
};

// What a document holds, in its order. Names and text are UTF-8, entities expanded; the text
// of one element may come in several pieces. A handler may stop the reading (stop()).
class XmlHandler {
public:
    virtual void element_start(std::string_view name, const XmlAttributes& attributes) = 0;
    virtual void element_end(std::string_view name) = 0;
    virtual void text(std::string_view piece) = 0;

protected:
    ~XmlHandler() = default;
};

// Why a reading did not reach the end of a well-formed document.
struct XmlFailure {
    bool failed = false;
    bool cannot_read = false;   // the file could not be opened or read: why says what the system said
    bool limit = false;         // past a limit of the reader's (an entity bomb, a huge token, a deep nesting)
    long line = 0;              // where the document is not well-formed (1-based), 0 when unknown
    std::string why;            // "not well-formed (invalid token)", "No such file or directory", ...
};

class XmlStream {
public:
    explicit XmlStream(XmlHandler& handler);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // The next piece of the document. False once the reading has stopped (failure() says why).
    bool feed(const char* data, size_t n);
    // The end of the document: false when it was not whole.
    bool finish();
    const XmlFailure& failure() const { return failure_; }

    struct Parser;   // expat's, with what the callbacks need

private:
    bool parse(const char* data, size_t n, bool last);
    Parser* parser_;
    XmlFailure failure_;
};

// A whole file read through handler, in pieces; a file compressed with gzip is read as what it
// holds. False with the failure filled in when it could not be read or is not well-formed.
bool xml_read_file(const std::string& host_path, XmlHandler& handler, XmlFailure& failure);

// A document opened ahead of its reading, so that one that cannot be read is said before the
// work it serves (a list named for a read of the chip), and a FIFO's writer is held meanwhile:
// a file, compressed with gzip or not, a FIFO, standard input. Opening reads its first byte
// (a folder fails there). A termination signal is acted on between the pieces of the reading.
class XmlSource {
public:
    XmlSource() = default;
    ~XmlSource();
    XmlSource(XmlSource&& other) noexcept;
    XmlSource(const XmlSource&) = delete;
    XmlSource& operator=(const XmlSource&) = delete;
    XmlSource& operator=(XmlSource&&) = delete;

    bool open(const std::string& host_path, XmlFailure& failure);
    // The same for a stream that nothing has read from yet (standard input), which stays open.
    bool open_stream(std::FILE* in, XmlFailure& failure);
    // The document through handler, to its end; the source is closed after. False with the
    // failure filled in when it could not be read or is not well-formed.
    bool read(XmlHandler& handler, XmlFailure& failure);

private:
    bool take(void* gz, XmlFailure& failure);
    void* gz_ = nullptr;   // zlib's gzFile, which reads a file that is not compressed as it is
};
