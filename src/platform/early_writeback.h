// Writing back, on a thread of its own, what a run writes in bulk into one
// file system while the run goes on writing: the sync that makes those
// writes durable then finds little left to wait for (a SCAN writing 48 000
// stored copies, 53 MB, waited 0.3 s for its last flush).
//
// It only ever brings data to the disk sooner.  What the run relies on
// still comes from its own syncs, in their order; none of the thread's
// calls counts as one of the run's operations, nor is anything taken to be
// on the disk because of them.
#pragma once

#include <cstdint>
#include <memory>

namespace fp::platform {

// Bytes written between two flushes asked of the thread.
constexpr std::uint64_t early_writeback_step = 4u << 20;

class EarlyWriteback {
public:
    EarlyWriteback();
    ~EarlyWriteback();
    EarlyWriteback(EarlyWriteback&&) noexcept;
    EarlyWriteback& operator=(EarlyWriteback&&) noexcept;
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Counts bytes written into the file system of the directory (an open
    // descriptor of it); every early_writeback_step bytes the thread is
    // asked to flush that file system, started at the first such time.
    // A flush asked while one runs follows it; nothing here ever fails.
    void wrote(int directory_fd, std::uint64_t bytes);

    // Flushes asked so far, for tests.
    std::uint64_t flushes_asked() const { return asked_; }

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
    std::uint64_t unflushed_ = 0;
    std::uint64_t asked_ = 0;
};

}  // namespace fp::platform
