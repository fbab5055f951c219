#include "platform/process/streams.h"

#include <unistd.h>

bool stream_is_terminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }
