#include "platform/pc/port_log.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pc/append_log.h"
#include "platform/pc/ports.h"

namespace {
// "T out PORT VALUE\n" without printf, which is not async-signal-safe.
size_t emergency_format(const PortEvent& e, char (&line)[64]) {
    size_t n = 0;
    char digits[24];
    int d = 0;
    uint64_t t = e.time_us;
    do {
        digits[d++] = static_cast<char>('0' + t % 10);
        t /= 10;
    } while (t);
    while (d) line[n++] = digits[--d];
    const auto hex = [&](unsigned v, int width) {
        for (int i = width - 1; i >= 0; --i) line[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
    };
    for (char c : std::string_view(" out ")) line[n++] = c;
    hex(e.port, e.port > 0xFFF ? 4 : e.port > 0xFF ? 3 : e.port > 0xF ? 2 : 1);
    line[n++] = ' ';
    hex(e.value, 2);
    line[n++] = '\n';
    return n;
}

// The run only appends to a buffer in memory; a thread of its own writes it out, so that a
// write that waits for a busy disk never waits inside a programming pulse.
class FileLog : public PortLogSink {
public:
    int fd = -1;

    void port_event(const PortEvent& e) override {
        char line[160];
        size_t n = port_event_format(e, line, sizeof line - 1);
        line[n++] = '\n';
        std::unique_lock<std::mutex> lock(mutex);
        // Only a disk stuck for long makes the run wait for it.
        if (buffer.size() + n > HARD_CAPACITY) {
            lock.unlock();
            flush();
            lock.lock();
        }
        buffer.insert(buffer.end(), line, line + n);
        if (e.kind == PortEventKind::sim || buffer.size() > CAPACITY) {
            urgent = true;
            wake.notify_one();
        }
    }

    // From a signal handler: the line written at once, past the buffer, with nothing but
    // async-signal-safe steps (the lines still in the buffer are lost with the process).
    void emergency_event(const PortEvent& e) override {
        char line[64];
        size_t n = emergency_format(e, line);
        [[maybe_unused]] ssize_t w = ::write(fd, line, n);
    }

    // What is buffered, in the file when it returns.
    void flush() {
        std::lock_guard<std::mutex> writing(write_mutex);
        write_out();
    }

    // The writer takes no signal sent to the process: each one reaches the thread of the run,
    // which acts on it at its own points (one that the writer took could come too late, after
    // a held stop had powered the socket up again). The faults stay with whoever causes them.
    void start_flusher() {
        stop = false;
        sigset_t sent, before;
        sigfillset(&sent);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&sent, sig);
        pthread_sigmask(SIG_BLOCK, &sent, &before);   // the thread starts with the mask it is made with
        flusher = std::thread([this] {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop || urgent; });
                    urgent = false;
                    if (stop) return;
                }
                flush();
            }
        });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void stop_flusher() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (flusher.joinable()) flusher.join();
    }

private:
    static constexpr size_t CAPACITY = 1 << 16;          // written out at once past this
    static constexpr size_t HARD_CAPACITY = 16u << 20;   // the run waits for the writer past this
    std::vector<char> buffer, writing_out;
    std::mutex mutex;         // the buffer
    std::mutex write_mutex;   // the file: one writer at a time, in the order of the lines
    std::condition_variable wake;
    std::thread flusher;
    bool stop = false, urgent = false;

    // Called with write_mutex held. Whole lines, as every log takes them: a failing disk or a
    // reader that went away loses log lines, never the run, and never leaves a torn one.
    void write_out() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            writing_out.swap(buffer);
        }
        std::string error;
        if (fd >= 0 && !writing_out.empty())
            append_log_write(fd, std::string_view(writing_out.data(), writing_out.size()), error);
        writing_out.clear();
    }
};

FileLog* file_log = nullptr;
bool atexit_registered = false;
}  // namespace

bool port_log_open(const std::string& path, std::string& error) {
    port_log_close();
    const int fd = append_log_open(path, "the port log", error);
    if (fd < 0) return false;
    file_log = new FileLog;
    file_log->fd = fd;
    file_log->start_flusher();
    port_log_attach(file_log);
    if (!atexit_registered) {
        std::atexit(port_log_close);
        atexit_registered = true;
    }
    return true;
}

void port_log_flush() {
    if (file_log) file_log->flush();
}

void port_log_close() {
    if (!file_log) return;
    port_log_detach(file_log);
    file_log->stop_flusher();
    file_log->flush();
    ::close(file_log->fd);
    delete file_log;
    file_log = nullptr;
}
