// Arbitrary command lines: through parse_arguments directly, then typed into the command
// monitor over a small buffer, memory-backed or file-backed. Nothing may read or write
// outside the buffer (the sanitizers watch) and the monitor start stays a multiple of 16.
#include <string_view>

#include "edit/monitor.h"
#include "edit/monitor_args.h"
#include "fuzz_common.h"
#include "platform/dos/interpreter.h"
#include "support/console_headless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_buffer(size > 0 && (data[0] & 0x80));
    interpreter_set_program("/bin/true");

    MonitorState state;
    state.start = size > 2 ? (data[1] << 12) | data[2] : 0;
    const auto scan = parse_arguments(std::string_view(reinterpret_cast<const char*>(data), size), state);
    if (scan.scan > size || (state.start & 0xF) || state.start > 0xFFFF0) __builtin_trap();

    if (!buffer_memory_backed()) {
        // The monitor needs the backing file; give it the buffer's 512 bytes.
        FILE* f = std::fopen((fuzz::folder() + "/C/BUFF.TMP").c_str(), "wb");
        for (int i = 0; i < 512; ++i) std::fputc(i * 7, f);
        std::fclose(f);
    } else {
        for (uint32_t i = 0; i < g_buffer.size; ++i) g_buffer.memory[i] = static_cast<uint8_t>(i * 7);
    }
    HeadlessConsole console;
    console_install(&console);
    for (size_t i = 0; i < size; ++i) console.script.push_back(data[i]);
    console.keys({key::CR, 'q', key::CR});
    try {
        command_monitor();
    } catch (const ScriptEnded&) {
        // The line left the monitor inside the editor or a prompt: that is fine.
    }
    console_install(nullptr);
    buffer_close();
    if (g_monitor.start & 0xF) __builtin_trap();
    return 0;
}
