#include "platform/early_writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fp::platform {

struct EarlyWriteback::Thread {
    int fd = -1;  // a duplicate of the directory's descriptor, the thread's own
    std::mutex mutex;
    std::condition_variable wake;
    bool flush_asked = false;
    bool stopping = false;
    std::thread thread;

    explicit Thread(int directory_fd) : fd(::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0)) {
        if (fd < 0) return;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: the run's own syncs do all the work, as without one.
        }
    }

    ~Thread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
    }

    void ask() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            flush_asked = true;
        }
        wake.notify_one();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return flush_asked || stopping; });
            if (stopping) return;
            flush_asked = false;
            lock.unlock();
            // Its outcome does not matter: the run's own sync reports failures.
            (void)::syncfs(fd);
            lock.lock();
        }
    }
};

EarlyWriteback::EarlyWriteback() = default;
EarlyWriteback::~EarlyWriteback() = default;
EarlyWriteback::EarlyWriteback(EarlyWriteback&&) noexcept = default;
EarlyWriteback& EarlyWriteback::operator=(EarlyWriteback&&) noexcept = default;

void EarlyWriteback::wrote(int directory_fd, std::uint64_t bytes) {
    unflushed_ += bytes;
    if (unflushed_ < early_writeback_step) return;
    unflushed_ = 0;
    try {
        if (!thread_) thread_ = std::make_unique<Thread>(directory_fd);
        thread_->ask();
        ++asked_;
    } catch (const std::exception&) {
        // Out of memory for the thread: nothing is lost but the head start.
    }
}

}  // namespace fp::platform
