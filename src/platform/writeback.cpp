// Disk writes of file ranges, or of a whole file system, started early, on
// a thread of their own: the host submits them while the run goes on
// producing the next bytes, and the sync that must come later (before
// anything points at those bytes) finds little left to write.  Nothing here
// changes what the run takes to be durable or when: the thread's calls are
// none of its counted operations; a hint that cannot be passed on is
// dropped.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/host_internal.h"

namespace fp::platform::detail {

namespace {

struct WritebackJob {
    Descriptor file;  // a duplicate, so the range outlives the caller's close
    off_t offset = 0;
    off_t length = 0;
    bool whole_file_system = false;  // the file system holding the file, flushed
    bool release_only = false;       // nothing to write: the file is only closed
};

// Hints waiting at most; more are dropped rather than held up.
constexpr std::size_t writeback_queue_limit = 256;

class WritebackThread {
public:
    void post(WritebackJob job) {
        std::lock_guard lock(mutex_);
        if (jobs_.size() >= writeback_queue_limit) return;
        jobs_.push_back(std::move(job));
        if (!started_) {
            try {
                std::thread([this] { work(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                jobs_.clear();
                return;
            }
        }
        ready_.notify_one();
    }

private:
    [[noreturn]] void work() {
        for (;;) {
            WritebackJob job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (job.release_only) {
                // Closed as the job goes, below.
            } else if (job.whole_file_system) {
                ::syncfs(job.file.get());
            } else {
                ::sync_file_range(job.file.get(), job.offset, job.length, SYNC_FILE_RANGE_WRITE);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WritebackJob> jobs_;
    bool started_ = false;
};

// Lives to the end of the process: the thread is never stopped.
WritebackThread& writeback_thread() {
    static auto* thread = new WritebackThread;
    return *thread;
}

}  // namespace

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    WritebackJob job;
    job.file = Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!job.file.is_open()) return;
    job.offset = static_cast<off_t>(offset);
    job.length = static_cast<off_t>(length);
    writeback_thread().post(std::move(job));
}

void start_file_system_writeback(int fd) {
    WritebackJob job;
    job.file = Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!job.file.is_open()) return;
    job.whole_file_system = true;
    writeback_thread().post(std::move(job));
}

void release_in_background(Descriptor file) {
    if (!file.is_open()) return;
    WritebackJob job;
    job.file = std::move(file);
    job.release_only = true;
    // Should the job be dropped, the caller's thread closes it here.
    writeback_thread().post(std::move(job));
}

}  // namespace fp::platform::detail
