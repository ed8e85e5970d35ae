// An open host descriptor that closes itself when it goes; move-only.  Every
// descriptor the host layer opens lives in one, so no failure path leaks one.
#pragma once

namespace fp::platform {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes now, ignoring what close reports.
    void reset();
    // Closes now; the error close reported, or 0.  The descriptor is gone
    // either way (EINTR leaves it closed on this host).
    int close_reporting();

private:
    int fd_ = -1;
};

}  // namespace fp::platform
