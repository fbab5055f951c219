#include "platform/pc/port_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pc/ports.h"

namespace {
class FileLog : public PortLogSink {
public:
    int fd = -1;

    void port_event(const PortEvent& e) override {
        char line[160];
        size_t n = port_event_format(e, line, sizeof line - 1);
        line[n++] = '\n';
        std::lock_guard<std::mutex> lock(mutex);
        if (buffer.size() + n > CAPACITY) write_out();
        buffer.insert(buffer.end(), line, line + n);
        if (e.kind == PortEventKind::sim) write_out();
    }

    void flush() {
        std::lock_guard<std::mutex> lock(mutex);
        write_out();
    }

    void start_flusher() {
        stop = false;
        flusher = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stop) {
                wake.wait_for(lock, std::chrono::milliseconds(200));
                write_out();
            }
        });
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
    static constexpr size_t CAPACITY = 1 << 16;
    std::vector<char> buffer;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread flusher;
    bool stop = false;

    // Called with the mutex held. A failing disk loses log lines, never the run.
    void write_out() {
        size_t done = 0;
        while (fd >= 0 && done < buffer.size()) {
            ssize_t w = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        buffer.clear();
    }
};

FileLog* file_log = nullptr;
bool atexit_registered = false;


// Opened as a log is: appended to, made when missing (never its folder), a FIFO only when
// someone reads it (never waited for), and never a block device, which is a disk.
int open_log(const std::string& path, std::string& error) {
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) {
        error = "the port log " + path + " is a block device, not a file for a log";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == ENXIO ? "the port log " + path + " is a FIFO that nobody reads"
                               : "cannot open the port log " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        error = "the port log " + path + " is a block device, not a file for a log";
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot open the port log " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool port_log_open(const std::string& path, std::string& error) {
    port_log_close();
    const int fd = open_log(path, error);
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

void port_log_close() {
    if (!file_log) return;
    port_log_detach(file_log);
    file_log->stop_flusher();
    file_log->flush();
    ::close(file_log->fd);
    delete file_log;
    file_log = nullptr;
}
